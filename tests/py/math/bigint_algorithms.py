# Long-int arithmetic across the sizes where the algorithms change: values
# that fit 63 bits, products on either side of the split into halves, and
# decimal text of numbers long enough to be converted in halves.

# Around the 64-bit word: every operator on values near 2**63, both signs.
edges = [2**62, 2**63 - 1, 2**63, -(2**63), -(2**63) + 1, 2**64 + 3, 2**30, -(2**30) - 1, 3, -7, 0, 1]
ops = [
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("&", lambda a, b: a & b), ("|", lambda a, b: a | b), ("^", lambda a, b: a ^ b),
    ("<", lambda a, b: a < b), ("==", lambda a, b: a == b), (">=", lambda a, b: a >= b),
]
for name, f in ops:
    print(name, [f(a, b) for a in edges for b in edges])
for a in edges:
    print("divmod", a, [(a // b, a % b, divmod(a, b)) for b in edges if b != 0])
    print("shift", a, [(a << s, a >> s) for s in (0, 1, 30, 31, 32, 33, 62, 63, 64, 65, 100)])

# Results leave the small range and come back into it.
x = 2**40
print(x * x // x == x, (x + 1) - x, type(x - x + 5), -(2**63) // -1, (-(2**63)) % -1)
try:
    print((2**40) // 0)
except ZeroDivisionError as e:
    print("ZeroDivisionError")
try:
    print((2**40) << -1)
except ValueError as e:
    print("ValueError", e)

# Products of every length mix, short by long in both orders, and squares.
acc = 0
for i in range(1, 200, 3):
    a = 3 ** (i * 41) + i
    b = -(7 ** (i * 17)) + 12345
    c = a * b
    assert c == b * a and c // a == b and c % a == 0
    acc = (acc * 31 + c % 1000000007 + (a * a) % 998244353 + (c >> (i * 20)) % 999983) % (2**61)
    acc = (acc + (a * 10) % 1000003 + (10 * a) % 1000033) % (2**61)
print("products", acc)
big = 7 ** 12000
print("square", (big * big) % (10**30), (big * (big + 1) - big * big) == big)

# Decimal text, with and without separators, padded parts with zeros inside.
for v in (10**400, 10**400 - 1, 10**800 + 7, -(3**2000), 7**1200 * 10**300, 2**4000):
    t = str(v)
    print(len(t), t[:30], t[-30:], int(t) == v)
print("{:,}".format(-(10**500 + 1))[:40], "{:,}".format(7**900)[-40:])

# Long division by divisors of every length, single digits included.
acc = 0
for i in range(1, 90, 4):
    a = 3 ** (i * 53) + 7 ** i
    for b in [1, 7, 10, 65535, 65536, 65537] + [5 ** (j * 29) + 11 * j + 1 for j in range(1, i + 5, 6)]:
        q, r = divmod(a, b)
        assert q * b + r == a and 0 <= r < b
        q2, r2 = divmod(-a, b)
        assert q2 * b + r2 == -a and 0 <= r2 < b
        acc = (acc * 31 + q % 999983 + r % 1000003 + q2 % 1000033) % (2**61)
print("division", acc)
