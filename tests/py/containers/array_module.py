# array: element codes, construction from iterables and raw bytes, growth,
# operators and slices.
from array import array

for code in "bBhHiIlLqQ":
    a = array(code, [1, 2, 3])
    print(code, a, len(a), a[0] + a[-1])
print(array("b", [-128, 127]), array("B", [0, 255]), array("h", [-32768, 32767]), array("H", [65535]))
print(array("i", [-2147483648, 2147483647]), array("I", [4294967295]), array("L", [2 ** 32 - 1]))
print(array("q", [-(2 ** 63), 2 ** 63 - 1]), array("Q", [2 ** 64 - 1]))
print(array("f", [1.5, -2, 0.25]), array("d", [0.5, 3]))
print(array("i"), array("h", b"\x01\x00\xff\xff"), array("B", bytearray(b"xy")))
print(array("i", range(4)), array("h", (x * x for x in range(3))), array("b", array("h", [5, 6])))

for code, value in [("b", 128), ("B", -1), ("h", 40000), ("H", -1), ("I", -1), ("i", 2 ** 31)]:
    try:
        array(code, [value])
    except OverflowError:
        print("OverflowError", code, value)
for bad in ["x", "z", "ii"]:
    try:
        array(bad)
    except (ValueError, TypeError):
        print("bad typecode", bad)
try:
    array("h", b"abc")
except ValueError:
    print("ValueError odd bytes")
try:
    array("i", [1.5])
except TypeError:
    print("TypeError float")

a = array("h")
for i in range(10):
    a.append(i - 5)
a.extend([100, 200])
a.extend(array("h", [-1]))
print(a, len(a))
a.extend(a)
print(len(a), a[11:15])

a = array("i", [1, 2, 3])
print(a + array("i", [4]), a * 2, 2 * a, a * 0)
a += array("i", [9])
a *= 2
print(a)
a *= -1
print(a, bool(a))

a = array("I", [10, 20, 30, 40, 50])
print(a[1], a[-2], a[1:3], a[3:], a[:-3], a[4:1])
a[0] = 11
a[-1] = 4000000000
a[1:3] = array("I", [21, 22, 23, 24])
print(a)
a[2:6] = array("I")
print(a)
a[1:1] = a
print(a)
try:
    a[100] = 1
except IndexError:
    print("IndexError")

print(array("h", [1, 2]) == array("h", [1, 2]), array("h", [1, 2]) != array("h", [1, 3]))
print(array("H", [256]) > array("H", [1]), array("B", [1, 2]) < array("B", [1, 2, 0]))
print(array("i", [1]) == [1], array("i", [1]) == 1)
print(list(array("f", [0.5, 1.5])), sum(array("i", [1, 2, 3])), [x for x in array("b", [-1])])
print(bytes(array("h", [1, -2])), bytearray(array("B", [7])))
try:
    hash(array("b"))
except TypeError:
    print("unhashable")
