# Dictionaries: insertion, lookup, update and deletion with str and int keys.

ROUNDS = 14


def work():
    # Dictionaries of a few thousand entries, rebuilt many times: the size
    # a program on a small board works with.
    hits = 0
    for r in range(20):
        d = {}
        for i in range(4000):
            d[i * 7 % 4001 + r] = i
        for i in range(0, 8000, 2):
            if i in d:
                hits += d[i] & 15
        for i in range(0, 4000, 3):
            del d[i * 7 % 4001 + r]
        for i in range(0, 4000, 3):
            d[i] = r
    # A thousand string keys.
    s = {}
    keys = []
    for i in range(1000):
        keys.append("key" + str(i))
    for k in keys:
        s[k] = len(k)
    for r in range(40):
        for k in keys:
            s[k] = s[k] + 1
    total = 0
    for k in keys:
        total += s.get(k, 0) + s.get(k + "x", 100)
    for k in keys[::2]:
        s.pop(k)
    counts = {}
    for i in range(80000):
        w = "w" + str(i % 97)
        counts[w] = counts.get(w, 0) + 1
    top = 0
    for k, v in counts.items():
        top += v * len(k)
    ks = sorted(counts)[:3]
    return (len(d), hits, len(s), total, top, ks, sum(s.values()))


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("dicts", results[0], results.count(results[0]))


main()
