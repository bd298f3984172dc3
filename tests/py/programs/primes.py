# Prime sieves, factorisation and a few number-theory helpers.


def sieve(limit):
    is_prime = bytearray([1]) * (limit + 1)
    is_prime[0] = 0
    is_prime[1] = 0
    p = 2
    while p * p <= limit:
        if is_prime[p]:
            for multiple in range(p * p, limit + 1, p):
                is_prime[multiple] = 0
        p += 1
    return [i for i in range(limit + 1) if is_prime[i]]


def factorize(n):
    factors = {}
    d = 2
    while d * d <= n:
        while n % d == 0:
            factors[d] = factors.get(d, 0) + 1
            n //= d
        d += 1 if d == 2 else 2
    if n > 1:
        factors[n] = factors.get(n, 0) + 1
    return factors


def format_factors(factors):
    parts = []
    for p in sorted(factors):
        e = factors[p]
        parts.append(str(p) if e == 1 else "%d^%d" % (p, e))
    return " * ".join(parts)


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def totient(n):
    result = n
    for p in factorize(n):
        result = result // p * (p - 1)
    return result


def is_prime_trial(n):
    if n < 2:
        return False
    if n % 2 == 0:
        return n == 2
    i = 3
    while i * i <= n:
        if n % i == 0:
            return False
        i += 2
    return True


primes = sieve(200)
print(len(primes), "primes below 200")
print(primes[:15], "...", primes[-5:])
assert all(is_prime_trial(p) for p in primes)
print("check trial division:", [n for n in range(200) if is_prime_trial(n)] == primes)

twins = [(p, p + 2) for p in primes if p + 2 in set(primes)]
print("twin primes:", twins[:8])

gaps = {}
for a, b in zip(primes, primes[1:]):
    gaps[b - a] = gaps.get(b - a, 0) + 1
print("gap histogram:", sorted(gaps.items()))

for n in (1, 2, 12, 360, 97, 1001, 65536, 999999, 2 ** 31 - 1, 600851475143):
    f = factorize(n)
    print("%d = %s" % (n, format_factors(f) or "1"))

print("gcd", gcd(1071, 462), gcd(2 ** 40, 6 ** 20), gcd(17, 0))
print("totients", [totient(n) for n in range(1, 21)])

goldbach = {}
prime_set = set(primes)
for even in range(4, 60, 2):
    for p in primes:
        if even - p in prime_set:
            goldbach[even] = (p, even - p)
            break
print("goldbach", [goldbach[k] for k in sorted(goldbach)][:10])
perfect = [n for n in range(2, 1000) if sum(d for d in range(1, n // 2 + 1) if n % d == 0) == n]
print("perfect numbers below 1000:", perfect)
