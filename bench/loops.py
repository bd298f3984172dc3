# Plain loops: nested while and for loops over integer arithmetic.

ROUNDS = 3


def collatz_total(limit):
    steps = 0
    n = 1
    while n < limit:
        x = n
        while x != 1:
            if x & 1:
                x = 3 * x + 1
            else:
                x = x >> 1
            steps += 1
        n += 1
    return steps


def grid_sum(size):
    acc = 0
    for i in range(size):
        for j in range(size):
            acc += (i * j) % 7 - (i ^ j) % 5
            if acc > 1000000:
                acc -= 999983
    return acc


def gcd_sum(n):
    total = 0
    for a in range(1, n):
        b = n
        x = a
        while b:
            x, b = b, x % b
        total += x
    return total


def work():
    c = collatz_total(15000)
    g = grid_sum(500)
    d = 0
    for n in range(2000, 2200):
        d += gcd_sum(n)
    return (c, g, d)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("loops", results[0], results.count(results[0]))


main()
