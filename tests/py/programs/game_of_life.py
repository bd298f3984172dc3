# Conway's game of life on a small torus, plus a one-dimensional automaton.


class Board:
    def __init__(self, rows, cols, live=()):
        self.rows = rows
        self.cols = cols
        self.cells = [[0] * cols for _ in range(rows)]
        for r, c in live:
            self.cells[r][c] = 1
        self.generation = 0

    def neighbours(self, r, c):
        total = 0
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                if dr or dc:
                    total += self.cells[(r + dr) % self.rows][(c + dc) % self.cols]
        return total

    def step(self):
        new = []
        for r in range(self.rows):
            row = []
            for c in range(self.cols):
                n = self.neighbours(r, c)
                alive = self.cells[r][c]
                row.append(1 if n == 3 or (alive and n == 2) else 0)
            new.append(row)
        self.cells = new
        self.generation += 1

    def population(self):
        return sum(map(sum, self.cells))

    def live_cells(self):
        return sorted((r, c) for r in range(self.rows) for c in range(self.cols) if self.cells[r][c])

    def __str__(self):
        return "\n".join("".join("#" if x else "." for x in row) for row in self.cells)


glider = Board(8, 8, [(0, 1), (1, 2), (2, 0), (2, 1), (2, 2)])
print("generation 0")
print(glider)
for _ in range(4):
    glider.step()
print("generation", glider.generation, "population", glider.population())
print(glider)
print("glider moved by one cell diagonally:", glider.live_cells() == [(1, 2), (2, 3), (3, 1), (3, 2), (3, 3)])

blinker = Board(5, 5, [(2, 1), (2, 2), (2, 3)])
states = []
for _ in range(4):
    states.append(tuple(blinker.live_cells()))
    blinker.step()
print("blinker period 2:", states[0] == states[2] and states[1] == states[3] and states[0] != states[1])

block = Board(4, 4, [(1, 1), (1, 2), (2, 1), (2, 2)])
before = block.live_cells()
block.step()
print("block is still life:", before == block.live_cells())

history = {}
b = Board(6, 6, [(1, 2), (2, 3), (3, 1), (3, 2), (3, 3), (0, 0)])
while True:
    key = tuple(map(tuple, b.cells))
    if key in history:
        print("cycle found: generation", b.generation, "repeats", history[key], "population", b.population())
        break
    history[key] = b.generation
    b.step()
    if b.generation > 200:
        print("no cycle")
        break


def rule(number):
    table = {}
    for pattern in range(8):
        bits = ((pattern >> 2) & 1, (pattern >> 1) & 1, pattern & 1)
        table[bits] = (number >> pattern) & 1
    return table


def run_automaton(number, width, steps):
    table = rule(number)
    row = [0] * width
    row[width // 2] = 1
    lines = []
    for _ in range(steps):
        lines.append("".join(" *"[x] for x in row).rstrip())
        row = [table[(row[i - 1], row[i], row[(i + 1) % width])] for i in range(width)]
    return lines


for line in run_automaton(90, 31, 16):
    print(line)
print("rule 30 centre column:", "".join(l[15] if len(l) > 15 else " " for l in run_automaton(30, 31, 15)))
