# Puzzles: n-queens, towers of Hanoi, permutations and combinations, a sudoku solver.


def queens(n):
    solutions = []
    cols = [0] * n

    def place(row, used_cols, diag1, diag2):
        if row == n:
            solutions.append(tuple(cols))
            return
        for c in range(n):
            if c in used_cols or (row - c) in diag1 or (row + c) in diag2:
                continue
            cols[row] = c
            place(row + 1, used_cols | {c}, diag1 | {row - c}, diag2 | {row + c})

    place(0, frozenset(), frozenset(), frozenset())
    return solutions


def show_board(solution):
    n = len(solution)
    return "\n".join(" ".join("Q" if solution[r] == c else "." for c in range(n)) for r in range(n))


for n in range(1, 9):
    print("queens(%d): %d solutions" % (n, len(queens(n))))
first = queens(6)[0]
print(first)
print(show_board(first))


def hanoi(n, source, target, spare, moves):
    if n:
        hanoi(n - 1, source, spare, target, moves)
        moves.append((n, source, target))
        hanoi(n - 1, spare, target, source, moves)
    return moves


moves = hanoi(4, "A", "C", "B", [])
print(len(moves), "moves:", " ".join("%d%s%s" % m for m in moves[:8]), "...")
pegs = {"A": list(range(6, 0, -1)), "B": [], "C": []}
for disk, src, dst in hanoi(6, "A", "C", "B", []):
    assert pegs[src][-1] == disk
    assert not pegs[dst] or pegs[dst][-1] > disk
    pegs[dst].append(pegs[src].pop())
print("six disks moved:", sorted(pegs.items()))


def permutations(items):
    items = list(items)
    if len(items) <= 1:
        yield tuple(items)
        return
    for i in range(len(items)):
        for rest in permutations(items[:i] + items[i + 1:]):
            yield (items[i],) + rest


def combinations(items, k):
    items = list(items)
    if k == 0:
        yield ()
        return
    for i in range(len(items) - k + 1):
        for rest in combinations(items[i + 1:], k - 1):
            yield (items[i],) + rest


def power_set(items):
    items = list(items)
    return [[items[i] for i in range(len(items)) if mask >> i & 1] for mask in range(1 << len(items))]


print(["".join(p) for p in permutations("abc")])
print(len(list(permutations(range(6)))), len(set(permutations("aabb"))))
print(list(combinations("abcde", 3)))
print(power_set([1, 2, 3]))
target = 15
print("subsets of 1..8 summing to", target, ":", sum(1 for s in power_set(range(1, 9)) if sum(s) == target))
print("derangements of abcde:", sum(1 for p in permutations("abcde") if all(a != b for a, b in zip(p, "abcde"))))

PUZZLE = """
53..7....
6..195...
.98....6.
8...6...3
4..8.3..1
7...2...6
.6....28.
...419..5
....8..79
"""


def solve(grid):
    """Iterative backtracking over the empty cells, candidates in increasing order."""
    empty = [(r, c) for r in range(9) for c in range(9) if grid[r][c] == 0]
    rows = [set(row) for row in grid]
    cols = [set(grid[r][c] for r in range(9)) for c in range(9)]
    boxes = [set() for _ in range(9)]
    for r in range(9):
        for c in range(9):
            boxes[r // 3 * 3 + c // 3].add(grid[r][c])

    k = 0
    steps = 0
    while 0 <= k < len(empty):
        r, c = empty[k]
        box = boxes[r // 3 * 3 + c // 3]
        old = grid[r][c]
        if old:
            rows[r].discard(old)
            cols[c].discard(old)
            box.discard(old)
        v = old + 1
        while v <= 9 and (v in rows[r] or v in cols[c] or v in box):
            v += 1
        steps += 1
        if v <= 9:
            grid[r][c] = v
            rows[r].add(v)
            cols[c].add(v)
            box.add(v)
            k += 1
        else:
            grid[r][c] = 0
            k -= 1
    return k == len(empty), steps


grid = [[0 if ch == "." else int(ch) for ch in line] for line in PUZZLE.split()]
solved, steps = solve(grid)
print("solved:", solved, "steps:", steps)
for r, row in enumerate(grid):
    line = " ".join("".join(str(v) for v in row[i:i + 3]) for i in (0, 3, 6))
    print(line)
    if r in (2, 5):
        print("-" * 11)
print("rows ok:", all(sorted(row) == list(range(1, 10)) for row in grid),
      "cols ok:", all(sorted(col) == list(range(1, 10)) for col in zip(*grid)))
