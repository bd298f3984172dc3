# Loops that unpack dict items at once, next to the loops that must not
# take that path: other views, other unpackings, changes during the loop.
# (Results are sorted: the order of a dict's entries is this system's own.)
from collections import OrderedDict


def show(items):
    print(sorted(items, key=repr))


d = {"a": 1, "b": 2, 3: [3], (4, 5): None}
show([(k, v) for k, v in d.items()])
show([(v, k) for (k, v) in d.items()])
print(sorted({v: k for k, v in {1: "x", 2: "y"}.items()}.items()), [k for k, v in {}.items()])
show([item for item in d.items()])

od = OrderedDict([("z", 26), ("y", 25)])
for k, v in od.items():
    print(k, v)

pairs = {(1, 2): "p", (3, 4): "q"}
show([(a, b) for a, b in pairs.keys()])
show([(a, b) for a, b in pairs])
for a, b in {"k": (7, 8)}.values():
    print(a, b)

for bad in (lambda: [a for a, b, c in d.items()], lambda: [a for (a,) in d.items()]):
    try:
        bad()
    except ValueError as e:
        print("ValueError")


def grow(m):
    for k, v in m.items():
        m[str(k) + "!"] = v


try:
    grow({1: 1})
except RuntimeError as e:
    print("RuntimeError", e)


def total(m):
    t = 0
    for k, v in m.items():
        t += k * v
    return t


print(total({i: i + 1 for i in range(100)}))
it = iter(d.items())
first = next(it)
show([first] + [(k, v) for k, v in it])
