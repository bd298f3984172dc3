# Closures: counters with nonlocal state, function factories, lambdas and
# higher-order functions (map, filter, a hand-written compose).

ROUNDS = 8


def make_counter(step):
    count = 0

    def inc():
        nonlocal count
        count += step
        return count
    return inc


def make_adder(n):
    return lambda x: x + n


def compose(f, g):
    def h(x):
        return f(g(x))
    return h


def apply_n(f, n, x):
    for i in range(n):
        x = f(x)
    return x


def work():
    counters = [make_counter(k) for k in range(1, 6)]
    t = 0
    for i in range(150000):
        t += counters[i % 5]()
    adders = [make_adder(k) for k in range(10)]
    a = 0
    for i in range(80000):
        a = adders[i % 10](a) % 1000003
    inc2 = compose(make_adder(1), make_adder(1))
    dbl = compose(lambda x: x * 2 % 1000, inc2)
    c = apply_n(dbl, 120000, 1)
    m = sum(map(lambda x: x * 3, range(100000)))
    f = len(list(filter(lambda x: x % 7 == 3, range(150000))))
    key = min(range(-500, 500), key=lambda v: (v - 17) * (v - 17))
    return (t, a, c, m, f, key)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("closures", results[0], results.count(results[0]))


main()
