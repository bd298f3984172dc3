# Big integers: factorials, powers, digit sums, division and modular
# arithmetic well beyond the machine word.

ROUNDS = 45


def factorial(n):
    r = 1
    for i in range(2, n + 1):
        r *= i
    return r


def power_mod(base, exp, mod):
    result = 1
    base %= mod
    while exp:
        if exp & 1:
            result = result * base % mod
        base = base * base % mod
        exp >>= 1
    return result


def digit_sum(n):
    s = 0
    while n:
        n, d = divmod(n, 10)
        s += d
    return s


def work():
    f = factorial(1800)
    ds = digit_sum(f)
    p = 3 ** 6000
    ps = sum(int(c) for c in str(p))
    m = power_mod(7, 12345, 10 ** 40 + 3) + pow(3, 200) % 1000
    fibs = 0
    a, b = 0, 1
    for i in range(15000):
        a, b = b, a + b
    fibs = a % 1000000007
    q = f // p
    r = f % (p + 1)
    shifted = (f >> 1000) ^ (p << 3)
    neg = (-f) // 12345678901234567890
    return (ds, ps, m, fibs, len(str(q)), r % 1000, shifted % 99991, neg % 1000, f.bit_length())


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("bigint", results[0], results.count(results[0]))


main()
