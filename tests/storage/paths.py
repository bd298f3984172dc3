# Path normalisation and the current directory, compared with CPython's
# behaviour on a scratch tree.
import os

os.mkdir("pt")
os.mkdir("pt/a")
os.mkdir("pt/lib")
with open("pt/lib/x.py", "w") as f:
    f.write("1\n")
start = os.getcwd()
os.chdir("pt")
here = os.getcwd()
print(here == start.rstrip("/") + "/pt")
for label, p in [("up", "a/../lib/x.py"), ("dot", "./lib//x.py"), ("mid dot", "lib/./x.py"),
                 ("dot up", "a/./../lib/x.py"), ("double slash", "//" + here[1:] + "/lib/x.py"),
                 ("absolute up", here + "/a/../../pt/lib/x.py"), ("above root", "/../../.." + here + "/lib/x.py")]:
    with open(p) as f:
        print(label, repr(f.read()))
os.chdir("lib")
print(os.getcwd() == here + "/lib")
print(sorted(os.listdir()), sorted(os.listdir("..")))
os.chdir("..")
os.chdir("..")
print(os.getcwd() == start)
print(os.stat("pt")[0] & 0x4000 != 0, os.stat("pt/lib/x.py")[6])
for bad in ["pt/nope", "pt/a/nope"]:
    try:
        os.stat(bad)
    except OSError as e:
        print(bad, e.errno)
try:
    os.mkdir("pt/a")
except OSError as e:
    print("mkdir exists", e.errno)
try:
    os.rmdir("pt/lib/x.py")
except OSError as e:
    print("rmdir file", e.errno)
try:
    os.remove("pt/a")
except OSError as e:
    print("remove dir", e.errno)
with open("pt/b.txt", "w") as f:
    f.write("bee")
os.rename("pt/lib/x.py", "pt/b.txt")
with open("pt/b.txt") as f:
    print("renamed over", repr(f.read()))
try:
    os.rename("pt/b.txt", "pt/a")
except OSError as e:
    print("rename onto dir", e.errno)
with open("pt/b.txt", "a") as f:
    f.write("more\n")
with open("pt/b.txt") as f:
    print(repr(f.read()))
try:
    open("pt/b.txt", "x")
except OSError as e:
    print("x exists", e.errno)
with open("pt/b.txt", "rb") as f:
    try:
        f.seek(-1)
    except OSError as e:
        print("negative seek", e.errno)
    print(f.seek(-3, 2), f.read())
os.remove("pt/b.txt")
os.rmdir("pt/a")
os.rmdir("pt/lib")
os.rmdir("pt")
print(os.path.exists("pt") if hasattr(os, "path") else False)
