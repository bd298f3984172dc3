# Long-int arithmetic where the engine works on 32-bit limbs: divisors of
# one limb (up to 2**32 - 1), long division whose estimates hit the largest
# limb or need adding back, products by a short operand, carries that run
# through the longer operand, and records that outgrow their first room.

seed = 12345


def rand_bits(bits):
    global seed
    v = 0
    for _ in range(0, bits, 30):
        seed = (seed * 1103515245 + 12345) % 2**31
        v = (v << 30) | seed
    return v >> (v.bit_length() - bits) if v.bit_length() > bits else v


def check(a, b):
    q, r = divmod(a, b)
    assert q * b + r == a and (r == 0 or (r < 0) == (b < 0)) and abs(r) < abs(b)
    return (q % 1000000007, r % 1000000009, a // b == q, a % b == r)


# Divisors of one limb: both digit counts, the edges of a limb, and signs.
one_limb = [1, 2, 3, 10, 0xFFFF, 0x10000, 0x10001, 2**31 - 1, 2**31, 2**31 + 1, 2**32 - 1]
for d in one_limb:
    for a in (2**64 + 5, 10**50 + 3, 3**300, 2**1000 - 1, 7**400 + 1):
        print("limb", d, check(a, d), check(-a, d), check(a, -d), check(-a, -d))

# Long division: divisors of every length against dividends a little and a
# lot longer, random and built to make the estimates misfire.
acc = 0
for dbits in (33, 47, 48, 63, 64, 65, 96, 97, 128, 200, 511, 512, 1000):
    for nbits in (dbits + 1, dbits + 31, dbits + 32, dbits + 33, 2 * dbits, 5 * dbits + 7):
        a, b = rand_bits(nbits), rand_bits(dbits)
        for x, y in ((a, b), (-a, b), (a, -b), (2**nbits - 1, 2**(dbits - 1) + 1), (2**nbits - 1, 2**dbits - 1),
                     (2**nbits, 2**(dbits - 1) + 2**(dbits - 33) - 1), ((2**dbits - 1) * 2**(nbits - dbits), 2**dbits - 1)):
            acc = (acc * 31 + sum(t if isinstance(t, int) else 0 for t in check(x, y))) % 2**61
print("long division", acc)

# A quotient whose top estimate would not fit a limb: the dividend's top
# limbs equal the divisor's.
b = (2**64 - 1) * 2**64 + 12345
print("top", check(b * (2**64 - 1) + b - 1, b), check(b * 2**96, b))

# Products by one or two digits in either order, and carries through a long
# run of ones.
for a in (2**640 - 1, 3**500, -(10**200 + 1)):
    print("short", [(a * m) % (10**9 + 7) == (m * a) % (10**9 + 7) for m in (7, 0xFFFF, 0x10000, 2**32 - 1)],
          (a * 0xFFFFFFFF) // 0xFFFFFFFF == a)
print("carry", (2**4000 - 1) + 1 == 2**4000, (2**4000) - 1 == 2**4000 - 1, 2**4000 - (2**4000 - 1),
      (2**3999 + 2**3999 - 1) - (2**4000 - 1), 1 + (2**4001 - 1) == 2**4001)

# Values that outgrow the record they were made in, then hash and compare
# equal to the same value made another way.
x = 5
for i in range(200):
    x = x * x % (2**3000 + 17) + (x >> 7)
y = int(str(x))
print("grown", x == y, hash(x) == hash(y), x % 99991, len(str(x)))
print("hash", [hash(v) == hash(w) for v, w in ((2**40 + 5, 5 + 2**40), (2**30, 2**31 - 2**30),
                                              (-(2**64) - 5, -5 - 2**64), ((2**62) // (2**32), 2**30))])
