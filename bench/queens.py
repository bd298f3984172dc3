# Backtracking search: the n-queens problem with lists and sets as
# the board state, plus permutations of a short list.

ROUNDS = 7


def queens(n):
    count = 0
    cols = set()
    diag1 = set()
    diag2 = set()

    def place(row):
        nonlocal count
        if row == n:
            count += 1
            return
        for c in range(n):
            if c in cols or (row + c) in diag1 or (row - c) in diag2:
                continue
            cols.add(c)
            diag1.add(row + c)
            diag2.add(row - c)
            place(row + 1)
            cols.remove(c)
            diag1.remove(row + c)
            diag2.remove(row - c)

    place(0)
    return count


def permutations(items):
    if len(items) <= 1:
        return [items[:]]
    out = []
    for i in range(len(items)):
        rest = items[:i] + items[i + 1:]
        for p in permutations(rest):
            out.append([items[i]] + p)
    return out


def work():
    q = queens(8) + queens(9)
    q6 = queens(7)
    perms = permutations([1, 2, 3, 4, 5, 6, 7, 8])
    check = 0
    for p in perms:
        check = (check * 7 + p[0] * p[-1]) % 1000003
    return (q, q6, len(perms), check)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("queens", results[0], results.count(results[0]))


main()
