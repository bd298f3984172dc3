# String formatting: the % operator, str.format and f-strings with widths,
# alignment, padding, signs and bases.

ROUNDS = 8


def work():
    total = 0
    h = 0
    for i in range(25000):
        a = "%5d|%-6s|%04x|%o" % (i, "ab" * (i % 3), i, i)
        b = "{:>8}|{:<4}|{:^7}|{:+d}".format(i, "x", "mid", i - 4000)
        c = f"{i:06d}:{i % 17:3}:{'y' * (i % 4)}:{i * 3:x}"
        d = "{0}-{1}-{0}".format(i % 10, "k")
        e = "%s and %r" % (i, "q")
        line = a + b + c + d + e
        total += len(line)
        h = (h * 131 + ord(line[i % len(line)])) % 1000000007
    return (total, h, "%08.3f" % 3.25, "{:x}".format(48879), f"{-42:+5}")


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("formatting", results[0], results.count(results[0]))


main()
