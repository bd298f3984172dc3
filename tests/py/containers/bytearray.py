# bytearray: construction, growth, operators, subscripts and the methods it
# shares with bytes.
print(bytearray(), bytearray(3), bytearray(b"ab"), bytearray([1, 255]))
print(bytearray("h\u00e9", "utf-8"))
for args in [("ab",), (3, 1)]:
    try:
        bytearray(*args)
    except TypeError:
        print("TypeError", args)

b = bytearray(b"hello")
b.append(33)
b.extend(b"??")
b.extend([65, 66])
print(b, len(b), bool(b), bool(bytearray()))
try:
    b.append(256)
except (ValueError, OverflowError):
    print("out of range", b)

print(b + b"!", bytearray(b"ab") * 3, 2 * bytearray(b"xy"), bytearray(b"ab") * -1)
c = bytearray(b"ab")
c += b"cd"
c *= 2
print(c)
c *= 0
print(c, len(c))

b = bytearray(b"abcdef")
print(b[0], b[-1], b[1:3], b[4:], b[:0], b[5:2])
try:
    b[6]
except IndexError:
    print("IndexError")
b[0] = 65
b[1:3] = b"XYZ"
print(b)
b[2:] = b""
print(b)
b[len(b):] = bytearray(b"end")
b[0:0] = b
print(b)

print(bytearray(b"abc") == b"abc", b"abc" == bytearray(b"abc"), bytearray(b"abc") != b"abd")
print(bytearray(b"abc") < b"abd", bytearray(b"b") > bytearray(b"abc"), bytearray(b"ab") <= b"ab")
print(bytearray(b"abc") == "abc", bytearray(b"a") == 97)
print(b"bc" in bytearray(b"abc"), bytearray(b"ca") in bytearray(b"abc"), b"" in bytearray(b"x"))

print(list(bytearray(b"az")), [x for x in bytearray()])
b = bytearray(b"a,b,,c")
print(b.split(b","), b.upper(), b.find(b"b"), b.decode(), bytes(b), b.hex())
print(bytearray(b"  x ").strip(), bytearray.fromhex("01ff"))
try:
    hash(bytearray())
except TypeError:
    print("unhashable")
