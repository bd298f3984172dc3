# Subclasses of dict, list and the immutable types reach their base's
# special methods: __missing__ for absent keys, super() item methods, the
# native __new__ and __init__.
class Counter(dict):
    def __missing__(self, key):
        return 0


counts = Counter()
for word in "a b a c a b".split():
    counts[word] += 1
print(sorted(counts.items()), counts["zz"], "zz" in counts, counts.get("zz"), len(counts))


class DefaultDict(dict):
    def __init__(self, factory, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.factory = factory

    def __missing__(self, key):
        value = self[key] = self.factory()
        return value


groups = DefaultDict(list, seed=[0])
for n in range(6):
    groups[n % 3].append(n)
print(groups.pop("seed"), sorted(groups.items()), groups.factory is list)


class Raising(dict):
    def __missing__(self, key):
        raise LookupError("no " + str(key))


try:
    Raising()["k"]
except LookupError as e:
    print("LookupError", e)
try:
    Counter.__missing__ and dict()["plain"]
except KeyError as e:
    print("KeyError", e.args)


class Doubling(dict):
    def __setitem__(self, key, value):
        super().__setitem__(key, value * 2)

    def __getitem__(self, key):
        return super().__getitem__(key) + 1

    def __delitem__(self, key):
        super().__delitem__(key)
        print("deleted", key)


d = Doubling()
d["a"] = 5
d["b"] = 1
print(d["a"], sorted(dict(d).items()), d.get("a"))
del d["b"]
print(sorted(d.items()))
try:
    d["b"]
except KeyError as e:
    print("KeyError", e.args)


class Shifted(list):
    def __init__(self, *items):
        super().__init__(items)

    def __getitem__(self, i):
        return super().__getitem__(i - 1)

    def __setitem__(self, i, v):
        super().__setitem__(i - 1, v)


s = Shifted(10, 20, 30)
s[1] = 11
print(s[1], s[3], list(s), len(s), s[0:1] if False else "")


class Even(int):
    def __new__(cls, value):
        return int.__new__(cls, value * 2)


class Shout(str):
    def __new__(cls, text):
        return str.__new__(cls, text.upper())


class Pair(tuple):
    def __new__(cls, a, b):
        return tuple.__new__(cls, (a, b))

    def swapped(self):
        return Pair(self[1], self[0])


e = Even(21)
print(e, e + 1, type(e).__name__, isinstance(e, int))
print(Shout("hi"), Shout("hi") + "!", type(Shout("x")).__name__, len(Shout("abc")))
p = Pair(1, 2)
print(p, p.swapped(), type(p.swapped()).__name__, p[0], len(p))
print(int.__new__(int, "7"), str.__new__(str, 5), tuple.__new__(tuple, [1]))
for bad in (lambda: int.__new__(5), lambda: int.__new__(str, 1), lambda: str.__new__(Even, "x")):
    try:
        bad()
    except TypeError:
        print("TypeError")
