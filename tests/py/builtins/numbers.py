# Numeric built-ins: abs, divmod, pow, round, bin/hex/oct, chr/ord, sum,
# min/max, hash.
print(abs(-7), abs(7), abs(-2.5), abs(-(2**40)))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2**40, 3))
print(pow(2, 10), pow(2, -1), pow(-2, 3), pow(2, 100))

# round: ties go to the even neighbour, for floats and for ints.
for x in (0.5, 1.5, 2.5, 3.5, -0.5, -1.5, 2.4, 2.6):
    print(x, round(x), type(round(x)).__name__)
for x, n in ((25, -1), (35, -1), (150, -2), (250, -2), (-150, -2), (-250, -2),
             (149, -2), (151, -2), (7, 0), (7, 3), (123456789012345678, -5), (5, -20)):
    print(x, n, round(x, n))
for x, n in ((1234.5, -2), (1250.0, -2), (2.5, 0), (0.125, 2), (-7.0, -1), (8.0, -1)):
    print(x, n, round(x, n))
# Digit counts far outside the float range still give the value rounded
# at that digit.
print(round(1.5, 40), round(1.0, -400), round(-1.0, -400), round(1.5, 400), round(3.0, 10**30))
print(round(True), round(5, None), round(2.5, None))

print(bin(0), bin(5), bin(-5), bin(2**40))
print(hex(0), hex(255), hex(-255), hex(2**40))
print(oct(0), oct(8), oct(-8))
print(chr(65), chr(0x263A), chr(0x1F40D) == '\U0001F40D', len(chr(0x10FFFF)))
print(ord('A'), ord('\u263a'), ord('\U0001F40D'), ord(b'a'), ord(bytearray(b'z')))
print(sum(()), sum((1, 2, 3)), sum((1, 2), 10), sum((0.5, 0.25)), sum(([1], [2]), []))
print(max(3, 3.0), min(3.0, 3), max([3, 3.0]), max(1, 5, 2), min([4, -1, 2]))
print(min([], default=7), max((), default=None), max(['a', 'bbb', 'cc'], key=len))
print(min(-3, 2, key=abs), max([(1, 'b'), (1, 'a')], key=lambda p: p[0]))
print(hash(5) == 5, hash(-1) == hash(-1), hash(True) == 1, hash("ab") == hash("a" + "b"))
