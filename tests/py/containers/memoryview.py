# memoryview: views share the storage they were made over, slices share it
# at an offset, and cast reads the same bytes with another element code.
from array import array

v = memoryview(b"abcd")
s = v[1:3]
print(len(v), v[0], s[0], s[-1], bytes(s), len(s), list(s))
try:
    s[0] = 1
except TypeError:
    print("read-only")
try:
    memoryview(5)
except TypeError:
    print("TypeError")

b = bytearray(b"abcdef")
v = memoryview(b)
w = v[2:]
w[0] = 88
w[2:4] = b"YZ"
print(b, bytes(w), bytes(memoryview(w)[1:2]))
try:
    w[0:2] = b"x"
except ValueError:
    print("ValueError")
print(w == b"XdYZ", bytes(v[1:1]), [x for x in v[4:]])

a = array("h", [1, 2, 3])
v = memoryview(a)
print(len(v), v[1], v[-1])
v[0] = -7
print(a)

b = bytearray(8)
v = memoryview(b).cast("I")
print(len(v))
v[1] = 4294967295
print(b)
h = memoryview(b)[4:].cast("h")
print(len(h), h[0], list(h))
print(list(memoryview(b).cast("B")[4:6]))
try:
    memoryview(b)[0:3].cast("h")
except TypeError:
    print("TypeError cast")
