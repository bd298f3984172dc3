# Division of big integers by one-digit and longer divisors, conversions to
# text and the signs of floor division.

def check(n, d):
    q, r = divmod(n, d)
    assert q * d + r == n, (n, d)
    return q % 1000003, r


values = [
    2 ** 64 - 1, 2 ** 64, 2 ** 64 + 1, 3 ** 200, 10 ** 50 + 7,
    (2 ** 16 - 1) ** 20, 2 ** 300 - 2 ** 150 + 1,
]
divisors = [1, 2, 3, 7, 10, 255, 256, 9999, 10000, 65521, 65535, 65536,
            65537, 2 ** 31 - 1, 10 ** 20 + 39]
for n in values:
    row = []
    for d in divisors:
        for sn, sd in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
            row.append(check(sn * n, sd * d))
    print(row)

# Text conversion divides by powers of the base.
for n in values:
    print(str(n), str(-n)[:20], hex(n)[-12:], bin(n)[-20:], oct(n)[-12:])
f = 1
for i in range(2, 400):
    f *= i
print(sum(int(c) for c in str(f)), len(str(f)), str(f)[:30])
n, total = f, 0
while n:
    n, d = divmod(n, 10)
    total += d
print(total)
