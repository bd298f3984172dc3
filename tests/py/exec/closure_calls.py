# Calls of closures: with cells and arguments of every count, defaults,
# star arguments, recursion through a cell, nonlocal updates, generators,
# and exceptions raised inside them, whose tracebacks name their lines.
import traceback


def outer(a, b):
    total = 0

    def plain(x):
        return a * x + b

    def defaults(x, y=10, *rest):
        return (a, b, x, y, rest)

    def counter():
        nonlocal total
        total += 1
        return total

    def fact(k):
        return 1 if k <= 1 else k * fact(k - 1)

    def many(p, q, r, s, t, u, v):
        # With the two cells this is more than fit beside each other.
        return a + b + p + q + r + s + t + u + v

    def gen(n):
        for i in range(n):
            yield a + i

    def fails(x):
        return x // (x - b)

    print([plain(i) for i in range(4)], defaults(1), defaults(1, 2), defaults(1, 2, 3, 4))
    print([counter() for _ in range(3)], total, fact(10), many(1, 2, 3, 4, 5, 6, 7), list(gen(3)))
    try:
        fails(b)
    except ZeroDivisionError as e:
        print("".join(traceback.format_exception(e)).count("in fails"))
    try:
        defaults()
    except TypeError:
        print("TypeError")
    return plain


f = outer(3, 4)
print(f(5), outer(-1, 2)(7))


def adders():
    return [lambda v, k=k: v + k for k in range(3)] + [lambda v: v * m for m in range(2)]


print([g(10) for g in adders()])
