# Tuples and unpacking: swaps, multiple return values, starred targets,
# enumerate and zip, tuples as dictionary keys.

ROUNDS = 5


def divmod3(a, b):
    return a // b, a % b, a * b


def work():
    a, b = 1, 2
    s = 0
    for i in range(150000):
        a, b = b, (a + b) % 10007
        q, r, p = divmod3(i + 7, 5)
        s += q + r - p % 3
    head = 0
    tail = 0
    for i in range(50000):
        first, *rest = (i, i + 1, i + 2, i + 3)
        *init, last = [i, i * 2, i * 3]
        head += first + len(rest)
        tail += last - init[0]
    pts = {}
    for i, (x, y) in enumerate(zip(range(60000), range(60000, 0, -1))):
        pts[(x % 50, y % 40)] = i
    e = 0
    for (x, y), v in sorted(pts.items())[:100]:
        e += x * y + v % 13
    nested = 0
    for (p, (q, r)) in [(i, (i + 1, i + 2)) for i in range(60000)]:
        nested += p - q + r
    t = tuple(range(50))
    cnt = 0
    for i in range(40000):
        cnt += t[i % 50] + t.index(i % 50) + len(t[3:9])
    return (a, b, s, head, tail, len(pts), e, nested, cnt, t.count(7))


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("unpacking", results[0], results.count(results[0]))


main()
