# Sorting: list.sort with and without a key, reverse, sorted() on tuples
# and strings.  Results never depend on the order of equal keys.

ROUNDS = 6


def lcg_list(n, seed):
    out = []
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7fffffff
        out.append(x % 100000)
    return out


def work():
    total = 0
    for r in range(10):
        a = lcg_list(8000, r + 1)
        b = a[:]
        a.sort()
        total += a[0] + a[-1] + a[len(a) // 2]
        b.sort(key=lambda v: (v % 100, v))
        total += b[0] + b[-1]
        c = sorted(a, reverse=True)
        total += c[10]
    pairs = []
    for v in lcg_list(20000, 7):
        pairs.append((v % 37, v))
    sp = sorted(pairs)
    names = [str(v) for v in lcg_list(20000, 9)]
    names.sort()
    # Equal keys may come out in any order, so only the lengths are checked.
    byl = sorted(names, key=len)
    lens = 0
    for i in range(len(byl)):
        lens = (lens * 3 + len(byl[i])) % 1000003
    # Input that is already in order is kept small: a sort that picks the
    # last element as its pivot takes quadratic time on it.
    already = list(range(2000))
    already.sort()
    already.sort(reverse=True)
    return (total, sp[0], sp[-1], names[:2], lens, already[0])


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("sorting", results[0], results.count(results[0]))


main()
