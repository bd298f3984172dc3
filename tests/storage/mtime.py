# Time stamps on the drive: a new file carries the clock's time, and a time
# set with utime reads back in the 2-second steps FAT keeps.
import os

with open("stamp.txt", "w") as f:
    f.write("x")
print(os.stat("stamp.txt")[8] > 1700000000)
for t in (1700000001, 315532800, 946684800, 2147483647):
    os.utime("stamp.txt", (t, t))
    print(os.stat("stamp.txt")[8] == t - t % 2)
os.mkdir("dir")
os.utime("dir", (1234567890, 1234567890))
print(os.stat("dir")[8] == 1234567890)
