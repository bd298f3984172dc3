# Dictionaries: construction, update, lookups, removals and views.  Plain
# dicts are printed through sorted() where their order could differ.

def show(d):
    print(sorted(d.items()))

print(sorted(dict([(1, 2), [3, 4], "ab"], k=5).items(), key=str))
print(sorted(dict({1: 2}, x=3).items(), key=str))
print(dict(a=1), dict(), dict(["ab"]))
d = dict([(1, 2), (1, 3)])
print(d)

# update: mappings, pairs, keywords, and the dictionary itself
d = {1: 1, 2: 2}
d.update(d)
show(d)
d.update([(3, 3)])
d.update({1: 10})
show(d)
d.update()
d.update({}, x=1)
print(len(d), d["x"])
for bad in ([(1,)], [(1, 2, 3)], ["abc"]):
    try:
        dict(bad)
    except ValueError:
        print("ValueError", bad)
try:
    dict([1])
except TypeError:
    print("TypeError")

# lookups and removals
d = {"a": 1, "b": 2}
print(d.get("a"), d.get("z"), d.get("z", 0))
print(d.setdefault("a", 9), d.setdefault("c"), d.setdefault("d", 4))
print(d.pop("c"), d.pop("c", 5))
show(d)
for op in ("load", "pop", "del"):
    try:
        if op == "load":
            d["zz"]
        elif op == "pop":
            d.pop("zz")
        else:
            del d["zz"]
    except KeyError as e:
        print("KeyError", op, e.args)
del d["b"]
show(d)
try:
    {1: 1}[[1]]
except TypeError:
    print("TypeError unhashable")
c = d.copy()
c["a"] = 0
show(d)
show(c)
c.clear()
print(c, len(c), not c)
c[1] = 1
print(c)
k, v = {7: 8}.popitem()
print(k, v)
print(dict.fromkeys("ab"), dict.fromkeys([1, 2], 0) == {1: 0, 2: 0}, {}.fromkeys(range(3), []) == {0: [], 1: [], 2: []})

# equality compares values by equality
print({1: 2} == {1: 2.0}, {1: 2, 3: 4} == {3: 4, 1: 2}, {1: 2} == {1: 3}, {1: 2} == {2: 2})
print({1: 2} != {1: 2}, {} == [], {} == 0)
try:
    hash({})
except TypeError:
    print("TypeError unhashable dict")

# | and |= and in
a = {1: 1, 2: 2}
b = {2: 20, 3: 30}
show(a | b)
show(a)
a |= [(4, 4)]
show(a)
try:
    a | [(5, 5)]
except TypeError:
    print("TypeError |")
print(4 in a, 5 in a, 5 not in a)

# views follow their dictionary
d = {1: "a"}
k, vs, it = d.keys(), d.values(), d.items()
print(k, vs, it)
d[2] = "b"
print(len(k), len(vs), len(it), sorted(k), sorted(vs), sorted(it))
print(2 in k, "a" in k, "a" in vs, (2, "b") in it, 2 in it)
d.clear()
print(k, vs, it, bool(it))
hash(vs)
try:
    hash(k)
except TypeError:
    print("TypeError unhashable keys")

# iteration
d = {3: 30, 1: 10, 2: 20}
print(sorted(d), sorted(x for x in d.values()), sorted(d.items()))
