# Sets and frozensets: operators, methods over any iterable, comparisons as
# subset tests, and hashing of frozensets.  Sets print through sorted().
a = {1, 2, 3}
b = {2, 3, 4}
f = frozenset([3, 4, 5])
for name, r in (("|", a | b), ("&", a & b), ("-", a - b), ("^", a ^ b),
                ("f|a", f | a), ("a&f", a & f), ("f-a", f - a), ("f^b", f ^ b)):
    print(name, sorted(r), type(r).__name__)
print(sorted(a), sorted(f))
try:
    a | [9]
except TypeError:
    print("TypeError |")

print(sorted(a.union([9], (8,))), sorted(a.intersection((2, 3, 3, 4))), sorted(a.intersection([2, 3], [3])))
print(sorted(a.difference([2])), sorted(a.symmetric_difference([2, 3, 3, 4])))
print(a.isdisjoint([7]), a.isdisjoint(b), a.issubset(range(5)), a.issubset(b), a.issuperset([1, 1]), a.issuperset(b))

for op in ("|=", "&=", "-=", "^="):
    for other in ("other", "self"):
        s = {1, 2, 3}
        t = s if other == "self" else {2, 3, 4}
        if op == "|=":
            s |= t
        elif op == "&=":
            s &= t
        elif op == "-=":
            s -= t
        else:
            s ^= t
        print(op, other, sorted(s))

for m in ("update", "intersection_update", "difference_update", "symmetric_difference_update",
          "union", "intersection", "difference", "symmetric_difference"):
    s = {1, 2, 3}
    r = getattr(s, m)(s)
    print(m, None if r is None else sorted(r), sorted(s))

g = frozenset([1])
h = g
h |= {2}
print(sorted(g), sorted(h), type(h).__name__)

s = {1, 2}
fs = frozenset([1, 2, 3])
print(s < fs, s < {1, 2}, s <= {2, 1}, fs > s, s >= fs, s == {2, 1}, s == fs, s != fs, s == frozenset(s), frozenset(s) == s)
print(s == [1, 2], 2 in fs, 4 in fs, 4 not in fs)
try:
    s < [1]
except TypeError:
    print("TypeError <")

s.add(5)
s.discard(1)
s.discard(1)
s.remove(2)
print(sorted(s))
try:
    s.remove(2)
except KeyError as e:
    print("KeyError", e.args)
c = s.copy()
s.clear()
print(s, sorted(c), c.pop() in (5,), c)
try:
    c.pop()
except KeyError:
    print("KeyError pop")

print(set(), frozenset(), {"a"}, frozenset([1]), len(set("abca")))
fs = frozenset([1, 2])
print(frozenset(fs) is fs, hash(fs) == hash(frozenset([2, 1])), {fs: 1}[frozenset([2, 1])])
for bad in (lambda: hash({1}), lambda: {1}.add([1]), lambda: {{1}}, lambda: set(1)):
    try:
        bad()
    except TypeError:
        print("TypeError")
print(hasattr(fs, "add"), hasattr(fs, "union"), bool(set()), bool({0}))
