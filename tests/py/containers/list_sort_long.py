# Sorting long lists of every length and order: the result is the stable order
# (also in reverse), and a key that raises in the middle of a merge leaves
# the list holding the same items.
seed = [5]
def randrange(n):
    seed[0] = (seed[0] * 1103515245 + 12345) % 2147483648
    return seed[0] % n
ok = 0
for n in list(range(0, 40, 3)) + [100, 257]:
    for kind in range(4):
        l = [randrange(n // 3 + 1) for i in range(n)]
        if kind == 1: l.sort()
        if kind == 2: l.sort(reverse=True)
        pairs = [(v, i) for i, v in enumerate(l)]
        a = sorted(pairs, key=lambda p: p[0])
        assert a == sorted(pairs), (n, kind)
        b = sorted(pairs, key=lambda p: p[0], reverse=True)
        exp = sorted(pairs, key=lambda p: (-p[0], p[1]))
        assert b == exp, (n, kind)
        c = list(l); c.sort(reverse=True)
        assert c == sorted(l)[::-1]
        ok += 1
# An exception in the middle of a merge leaves the same items.
l = list(range(100, 0, -1))
count = [0]
def k(x):
    count[0] += 1
    if count[0] == 300:
        raise KeyError
    return x
try:
    l.sort(key=k)
except KeyError:
    pass
print(ok, sorted(l) == list(range(1, 101)))
