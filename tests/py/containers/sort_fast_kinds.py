# Sorts without a key of lists that hold only small ints, only floats or only
# texts, next to lists that look like them but hold one item of another kind,
# where every comparison must go the general way.

small = [5, -1, 0, 1073741823, -1073741824, 7, 7, -1, 300, 2]
floats = [0.5, -0.0, 0.0, 2.0, -3.25, float("inf"), float("-inf"), 0.0, -0.0, 1.5]
texts = ["pear", "", "b" * 40, "\u00e9t\u00e9", "a", "ab", "Apple", "\U0001f600", "abc", "ab"]
# Texts built at run time are not interned, and compare with interned ones.
texts += ["".join(["p", "e", "a", "r"]), "x" * 3, str(12345)]


class Backwards(str):
    def __lt__(self, other):
        return str(other) < str(self)


cases = [
    ("small", small),
    ("small and big", small + [2**31, -(2**31), 2**63]),
    ("small and bool", small + [True, False]),
    ("small and float", small + [0.25, -7.5]),
    ("floats", floats),
    ("floats and int", floats + [1, -2]),
    ("texts", texts),
    ("texts and subclass", [Backwards("m"), Backwards("c"), Backwards("x"), Backwards("a")]),
]
for name, items in cases:
    a = sorted(items)
    b = sorted(items, reverse=True)
    l = list(items)
    l.sort()
    # -0.0 and 0.0 are equal: their order shows that the sort is stable.
    print(name, a, b, l == a, [str(x) for x in a if x == 0])

for items in (["b", 1], [1, "b"], [0.5, "x"], ["x", 0.5], [1, None]):
    try:
        items.sort()
        print("sorted", items)
    except TypeError:
        print("TypeError", items)

# A NaN compares false both ways; the sort keeps every item.
nan = float("nan")
l = [3.0, nan, 1.0, 2.0, nan, 0.0]
l.sort()
print(len(l), sum(1 for x in l if x != x), sorted(x for x in l if x == x))

# Tuples compare item by item: equal texts (interned or built at run time),
# equal floats (-0.0 and 0.0 too) and equal ints go on to the next item, a
# prefix is the smaller, and items of other kinds compare the general way.
built = "".join(["k", "i", "w", "i"])
records = [
    ("kiwi", 2.5, 3),
    (built, 2.5, 1),
    ("kiwi", -0.0, 9),
    ("kiwi", 0.0, 4),
    ("fig",),
    ("fig", 1.0),
    ("fig", 1.0, (2, "x")),
    ("fig", 1.0, (2, "a")),
    ("", 7),
    ("\u00e9t\u00e9", 0.5),
    ("kiwi", 2.5, 2**40),
    ("kiwi", 2.5, -(2**40)),
    ("kiwi", 2.5, True),
]
print(sorted(records))
print(sorted(records, reverse=True))
print(sorted(records, key=lambda r: (len(r), r)))
print(sorted([(1, "b"), (1, "a"), (0, "z"), (1,), (0, "z", 0.5)], key=lambda t: t))
for bad in ([("a", 1), ("a", None)], [(1.5, "x"), (1.5, 2)], [("a", [1]), ("a", (1,))]):
    try:
        print(sorted(bad))
    except TypeError:
        print("TypeError")
print(len(sorted([(nan, 1), (nan, 0), (1.0, 2)])))
print(sorted(floats, key=lambda f: -f), sorted(small, key=lambda v: v / 4), sorted(texts, key=lambda t: t[1:]))
