# Comprehensions: list, dict and set comprehensions, nested and filtered.

ROUNDS = 9


def work():
    total = 0
    for r in range(48):
        sq = [x * x for x in range(5000) if x % 3 != r % 3]
        total += len(sq) + sq[-1] % 997
        pairs = [(a, b) for a in range(60) for b in range(a, 60) if (a + b) % 7 == 0]
        total += len(pairs)
        m = {x: x % 17 for x in range(3000)}
        inv = {v: k for k, v in m.items()}
        total += len(inv) + inv[3]
        st = {x * x % 1009 for x in range(4000)}
        total += len(st)
        words = [str(x) for x in range(2000)]
        lens = {w: len(w) for w in words if "1" in w}
        total += sum(lens.values())
        matrix = [[i * j for j in range(30)] for i in range(30)]
        tr = [[row[i] for row in matrix] for i in range(30)]
        total += sum([sum(row) for row in tr])
    return total


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("comprehensions", results[0], results.count(results[0]))


main()
