# Grid updates: a game of life on a wrapping board of lists, and an integer
# smoothing pass that reads each cell's neighbours from the previous grid.

ROUNDS = 8

W = 48
H = 40


def seed_grid():
    grid = []
    x = 12345
    for r in range(H):
        row = []
        for c in range(W):
            x = (x * 1103515245 + 12345) & 0x7fffffff
            row.append(1 if x % 3 == 0 else 0)
        grid.append(row)
    return grid


def life_step(grid):
    new = []
    for r in range(H):
        up = grid[r - 1]
        row = grid[r]
        down = grid[(r + 1) % H]
        out = [0] * W
        for c in range(W):
            left = c - 1
            right = (c + 1) % W
            n = (up[left] + up[c] + up[right] + row[left] + row[right]
                 + down[left] + down[c] + down[right])
            if n == 3 or (n == 2 and row[c]):
                out[c] = 1
        new.append(out)
    return new


def smooth(grid, passes):
    cur = [[v * 1000 for v in row] for row in grid]
    for p in range(passes):
        nxt = [row[:] for row in cur]
        for r in range(1, H - 1):
            above = cur[r - 1]
            here = cur[r]
            below = cur[r + 1]
            target = nxt[r]
            for c in range(1, W - 1):
                target[c] = (above[c] + below[c] + here[c - 1] + here[c + 1] + 4 * here[c]) // 8
        cur = nxt
    return cur


def work():
    grid = seed_grid()
    alive = 0
    for gen in range(60):
        grid = life_step(grid)
        alive += sum(sum(row) for row in grid)
    heat = smooth(grid, 40)
    total = 0
    for row in heat:
        for v in row:
            total = (total * 31 + v) % 1000003
    return (alive, total)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("grid", results[0], results.count(results[0]))


main()
