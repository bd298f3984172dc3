# Sieve of Eratosthenes over a list and over a bytearray, plus trial
# division for comparison.

ROUNDS = 5


def sieve_list(n):
    flags = [True] * (n + 1)
    flags[0] = flags[1] = False
    i = 2
    while i * i <= n:
        if flags[i]:
            for j in range(i * i, n + 1, i):
                flags[j] = False
        i += 1
    return flags


def sieve_bytes(n):
    flags = bytearray(n + 1)
    i = 2
    while i * i <= n:
        if not flags[i]:
            for j in range(i * i, n + 1, i):
                flags[j] = 1
        i += 1
    return flags


def is_prime(n):
    if n < 2:
        return False
    d = 2
    while d * d <= n:
        if n % d == 0:
            return False
        d += 1
    return True


def work():
    fl = sieve_list(500000)
    count = 0
    s = 0
    for i in range(len(fl)):
        if fl[i]:
            count += 1
            s += i
    fb = sieve_bytes(300000)
    cb = 0
    for i in range(2, len(fb)):
        if fb[i] == 0:
            cb += 1
    td = 0
    for i in range(40000, 80000):
        if is_prime(i):
            td += 1
    return (count, s % 1000000007, cb, td)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("sieve", results[0], results.count(results[0]))


main()
