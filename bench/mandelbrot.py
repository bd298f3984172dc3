# Float kernel: escape-time counts over a grid of the Mandelbrot set.
# Only integer counts are printed, and the grid is placed so that no
# point's count changes between single and double precision arithmetic
# (shifting it by a fraction of a step or raising the limit much beyond
# 64 breaks that).

ROUNDS = 30


def escape(cr, ci, limit):
    zr = 0.0
    zi = 0.0
    n = 0
    while n < limit:
        zr2 = zr * zr
        zi2 = zi * zi
        if zr2 + zi2 > 4.0:
            return n
        zi = 2.0 * zr * zi + ci
        zr = zr2 - zi2 + cr
        n += 1
    return limit


def work():
    width = 96
    height = 96
    limit = 64
    inside = 0
    total = 0
    rows = 0
    for y in range(height):
        ci = -1.4921875 + y * 0.03125
        row = 0
        for x in range(width):
            cr = -2.0234375 + x * 0.03125
            n = escape(cr, ci, limit)
            total += n
            if n == limit:
                inside += 1
                row += 1
        rows = rows * 3 + row
        rows %= 1000003
    return (inside, total, rows)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("mandelbrot", results[0], results.count(results[0]))


main()
