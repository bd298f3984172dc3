# Recursive calls: naive Fibonacci plus a mutually recursive pair and a
# call with keyword and default arguments, all kept shallow.

ROUNDS = 10


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def is_even(n):
    if n == 0:
        return True
    return is_odd(n - 1)


def is_odd(n):
    if n == 0:
        return False
    return is_even(n - 1)


def tak(x, y, z):
    if y < x:
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    return z


def add3(a, b=2, c=3):
    return a + b + c


def work():
    total = 0
    for i in range(20):
        total += fib(20 + i % 2)
    evens = 0
    for i in range(20000):
        if is_even(i % 20):
            evens += 1
    t = tak(18, 12, 6)
    s = 0
    for i in range(150000):
        s += add3(i, c=i & 7)
    return (total, evens, t, s)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("fib", results[0], results.count(results[0]))


main()
