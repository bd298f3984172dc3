# Float kernel: a small n-body integration over lists of coordinates.
# Only coarsely rounded energies and positions are printed.

ROUNDS = 8


def energy(bodies):
    e = 0.0
    n = len(bodies)
    for i in range(n):
        b = bodies[i]
        e += 0.5 * b[6] * (b[3] * b[3] + b[4] * b[4] + b[5] * b[5])
        for j in range(i + 1, n):
            c = bodies[j]
            dx = b[0] - c[0]
            dy = b[1] - c[1]
            dz = b[2] - c[2]
            e -= b[6] * c[6] / (dx * dx + dy * dy + dz * dz) ** 0.5
    return e


def advance(bodies, dt, steps):
    n = len(bodies)
    for s in range(steps):
        for i in range(n):
            b = bodies[i]
            for j in range(i + 1, n):
                c = bodies[j]
                dx = b[0] - c[0]
                dy = b[1] - c[1]
                dz = b[2] - c[2]
                d2 = dx * dx + dy * dy + dz * dz
                mag = dt / (d2 * d2 ** 0.5)
                bm = b[6] * mag
                cm = c[6] * mag
                b[3] -= dx * cm
                b[4] -= dy * cm
                b[5] -= dz * cm
                c[3] += dx * bm
                c[4] += dy * bm
                c[5] += dz * bm
        for b in bodies:
            b[0] += dt * b[3]
            b[1] += dt * b[4]
            b[2] += dt * b[5]


def work():
    bodies = [
        [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1000.0],
        [5.0, 0.0, 0.0, 0.0, 14.1, 0.0, 1.0],
        [0.0, 9.0, 0.5, -10.5, 0.0, 0.0, 0.5],
        [-12.0, 0.0, 0.0, 0.0, -9.1, 0.25, 0.8],
        [0.0, -20.0, -1.0, 7.0, 0.0, 0.0, 0.3],
    ]
    e0 = energy(bodies)
    advance(bodies, 0.001, 12000)
    e1 = energy(bodies)
    # Single and double precision runs drift apart by about 0.1 in energy
    # and 0.05 in position; the rounding below leaves a margin for that.
    return ("%.0f" % e0, "%.0f" % e1, "%.1f" % bodies[1][0], "%.0f" % bodies[3][0], "%.0f" % bodies[4][1])


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("nbody", results[0], results.count(results[0]))


main()
