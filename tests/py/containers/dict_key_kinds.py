# Keys told apart without a call and keys that need one, in the same
# tables: small ints that collide, 1 / 1.0 / True as one key, run-time strs
# against interned ones, strs of equal hash but different text, and keys
# whose __eq__ and __hash__ run Python code, looked up through every path
# (subscript, in, get, store, delete, sets).


class Loud:
    calls = 0

    def __init__(self, v):
        self.v = v

    def __hash__(self):
        Loud.calls += 1
        return self.v % 3

    def __eq__(self, other):
        Loud.calls += 1
        return isinstance(other, Loud) and self.v == other.v


d = {}
for i in range(0, 3000, 7):
    d[i] = i
for i in range(40, 3000, 7):
    d[i * 1000003 % 2999] = -i
print(len(d), sum(d), sum(d.values()), 7 in d, 8 in d, d.get(2999), d.get(14))
d[1] = "int"
d[1.0] = "float"
d[True] = "bool"
print(d[1], len(d), 1.0 in d, True in d)

words = ["w" + str(i) for i in range(300)]
s = {}
for w in words:
    s[w] = len(w)
for w in words[::3]:
    s[w] += 1
print(sum(s.values()), s["w" + "12"], ("w" + "299") in s, "w300" in s)
for w in words[::2]:
    del s[w]
print(len(s), sorted(s)[:5], s.get("w1"), s.get("w2"))
try:
    s["w" + "0"]
except KeyError as e:
    print("KeyError", e.args)
try:
    del s["w0"]
except KeyError as e:
    print("KeyError", e.args)

g = {Loud(i): i for i in range(9)}
Loud.calls = 0
print(g[Loud(4)], Loud(10) in g, g.get(Loud(7)), Loud.calls > 0)
g[Loud(4)] = "four"
del g[Loud(5)]
print(sorted(v for v in g.values() if isinstance(v, int)), g[Loud(4)], len(g))

cols = set()
for c in range(20):
    cols.add(c)
    cols.add(c * 53 % 97)
for c in range(0, 20, 3):
    cols.remove(c)
print(len(cols), 3 in cols, 4 in cols, 53 in cols, sorted(cols)[:6])
fs = frozenset(range(5))
print(3 in fs, 9 in fs, 1.0 in cols, True in {1})
try:
    [] in cols
except TypeError:
    print("unhashable")
