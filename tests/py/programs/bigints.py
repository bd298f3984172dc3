# Arbitrary-precision integer arithmetic: factorials, Fibonacci, modular powers.


def factorial(n):
    result = 1
    for i in range(2, n + 1):
        result *= i
    return result


def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def fib_doubling(n):
    # F(2k) = F(k) * (2F(k+1) - F(k)), F(2k+1) = F(k)^2 + F(k+1)^2
    if n == 0:
        return 0, 1
    a, b = fib_doubling(n // 2)
    c = a * (2 * b - a)
    d = a * a + b * b
    if n % 2:
        return d, c + d
    return c, d


def mod_pow(base, exp, mod):
    result = 1
    base %= mod
    while exp > 0:
        if exp & 1:
            result = result * base % mod
        base = base * base % mod
        exp >>= 1
    return result


def digit_sum(n):
    return sum(int(c) for c in str(n))


def isqrt(n):
    if n < 2:
        return n
    x = n
    y = (x + 1) // 2
    while y < x:
        x = y
        y = (x + n // x) // 2
    return x


def miller_rabin(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for a in (2, 3, 5, 7, 11, 13, 17):
        x = mod_pow(a, d, n)
        if x == 1 or x == n - 1:
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


f50 = factorial(50)
print("50! =", f50)
print("digits:", len(str(f50)), "digit sum:", digit_sum(f50))
print("trailing zeros of 100!:", len(str(factorial(100))) - len(str(factorial(100)).rstrip("0")))
print("30! // 28! =", factorial(30) // factorial(28))

print("fib(100) =", fib(100))
print("fib(300) =", fib(300))
print("doubling agrees:", all(fib_doubling(n)[0] == fib(n) for n in (0, 1, 2, 10, 99, 250)))
print("first fib with 50 digits:", next(n for n in range(1000) if len(str(fib(n))) >= 50))

print("2**200 =", 2 ** 200)
print("-(3**50) =", -(3 ** 50), "abs:", abs(-(3 ** 50)))
big = 123456789012345678901234567890
print("divmod:", divmod(big, 987654321), divmod(-big, 987654321))
print("shift:", big >> 40, big << 13, hex(big), bin(2 ** 70 + 5))
print("bit ops:", big & 0xFFFFFFFFFFFF, big | 1, big ^ (big >> 1))
print("mod_pow:", mod_pow(3, 200, 1000007), mod_pow(2, 10 ** 20, 10 ** 9 + 7), mod_pow(7, 0, 13))
print("isqrt:", isqrt(10 ** 40), isqrt(2 * 10 ** 30), isqrt(99))
mersenne = [p for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 31, 61, 89) if miller_rabin(2 ** p - 1)]
print("Mersenne prime exponents:", mersenne)
print("2**61-1 prime?", miller_rabin(2 ** 61 - 1), "2**67-1 prime?", miller_rabin(2 ** 67 - 1))
print("comparisons:", 2 ** 64 > 2 ** 63, 2 ** 64 == 18446744073709551616, -(2 ** 64) < 5, 10 ** 20 // 10 ** 19)
print("int from str:", int("123456789" * 4), int("-ffffffffffffffffffff", 16), int("1" * 70, 2))
total = 0
for k in range(1, 31):
    total += k ** k
print("sum k^k (k <= 30) =", total)
print("last ten digits of sum k^k (k <= 1000):", sum(mod_pow(k, k, 10 ** 10) for k in range(1, 1001)) % 10 ** 10)
