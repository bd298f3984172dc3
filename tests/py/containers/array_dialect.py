# Where the byte-buffer types of this system deliberately differ: error
# texts, comparisons decided on buffers, raw-byte extension, views that
# outlive a resize, and the view offsets and casts the record can hold.
from array import array


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


attempt(lambda: bytearray("ab"))
attempt(lambda: bytearray(3, 1))
attempt(lambda: array("x"))
attempt(lambda: array("h", b"abc"))
attempt(lambda: array("B", [256]))
attempt(lambda: array("h", [1]) + b"abc")
attempt(lambda: array("h", [1]).extend(b"abc"))
attempt(lambda: array("h", [1, 2]) * (2 ** 30 - 1))
attempt(lambda: memoryview(1))
attempt(lambda: array("i", [1, 2, 3])[::2])
attempt(lambda: bytearray(b"abc")[3])

# Comparisons take the right operand's buffer.
print(array("B", [97, 98]) == b"ab", bytearray(b"ab") == array("B", [97, 98]))
attempt(lambda: array("f", [1.0]) == array("f", [1.0]))
attempt(lambda: array("h", [1]) == array("b", [1, 0]))
attempt(lambda: array("b", [1]) < array("b", [2]))
attempt(lambda: 97 in bytearray(b"a"))
print(b"a" in array("B", [97]))

# extend and + take any buffer's bytes as they are.
a = array("h", [1])
a.extend(b"\x02\x00")
print(a, array("B", [1]) + array("h", [2]))


# Slice stores need compatible element sizes.
def store(target, value):
    target[0:1] = value
    return target


attempt(lambda: store(array("h", [1]), array("b", [1])))
attempt(lambda: store(array("h", [1]), [1]))
attempt(lambda: store(array("h", [1]), b"ab"))
attempt(lambda: store(memoryview(b"ab"), b"x"))
attempt(lambda: store(memoryview(bytearray(b"ab")), b"xy"))

# A view made before its array grew still works on the storage it was made
# over, and never on memory given to anything else.
b = bytearray(b"abcd")
v = memoryview(b)
for i in range(100):
    b.append(i)
v[0] = 90
junk = [bytes(16) for i in range(50)]
print(bytes(v), b[:4], len(b))
b[0:] = b""
v[3] = 33
print(bytes(v), b)

# cast keeps byte offsets whole: a view starting inside an element of the
# new size is refused.
w = memoryview(bytearray(8))
attempt(lambda: w[1:5].cast("I"))
attempt(lambda: w[0:3].cast("h"))
print(len(w[4:].cast("I")))
