# Built-in functions and methods called with too few or too many arguments
# raise the same TypeError whichever way the interpreter calls them, and
# called correctly they give the same results as any other call.

s = "abc"
l = [1, 2]
d = {1: "a"}

cases = [
    ("len()", lambda: len()),
    ("len(s, s)", lambda: len(s, s)),
    ("abs()", lambda: abs()),
    ("abs(1, 2)", lambda: abs(1, 2)),
    ("isinstance(1)", lambda: isinstance(1)),
    ("l.append()", lambda: l.append()),
    ("l.append(1, 2)", lambda: l.append(1, 2)),
    ("l.pop(0, 1)", lambda: l.pop(0, 1)),
    ("l.insert(0)", lambda: l.insert(0)),
    ("d.get()", lambda: d.get()),
    ("d.get(1, 2, 3)", lambda: d.get(1, 2, 3)),
    ("s.join()", lambda: s.join()),
    ("min()", lambda: min()),
    ("divmod(1)", lambda: divmod(1)),
    ("l.clear(1)", lambda: l.clear(1)),
    ("getattr(s)", lambda: getattr(s)),
    ("chr()", lambda: chr()),
    ("len(5)", lambda: len(5)),
]
for text, f in cases:
    try:
        f()
        print(text, "no error")
    except TypeError as e:
        print(text, "TypeError:", e)

# The right counts, through the loop's direct calls and through the runtime.
for i in range(3):
    l.append(i)
print(l, len(l), len((1, 2, 3)), len(d), len(s), len("\u00e9t\u00e9"), len(range(7)), len(b"xy"))
print(d.get(1), d.get(2), d.get(2, "z"), l.pop(), l.pop(0), l, ",".join(["a", "b"]))
print(min(3, 1, 2), max([4, 8, 2]), abs(-5), divmod(7, 2), isinstance(l, list), getattr(s, "upper")())


class MyList(list):
    def __len__(self):
        return 42


class Sized:
    def __len__(self):
        return 7


print(len(MyList([1])), len(Sized()), len({}), len([]))
append = l.append
append(99)
print(l)


# Methods kept in variables, of built-in types and of classes, called with
# the right and the wrong counts.
class Counter:
    def __init__(self):
        self.n = 0

    def add(self, k, m=1):
        self.n += k * m
        return self.n

    def fail(self):
        raise ValueError("failed in a method")


c = Counter()
add, fail, get, pop = c.add, c.fail, {1: "a"}.get, l.pop
print([add(i) for i in range(4)], add(1, 10), get(1), get(2), get(2, 0), pop(), pop(0))
for text, f in [("add()", lambda: add()), ("get()", lambda: get()), ("append()", lambda: append())]:
    try:
        f()
    except TypeError as e:
        print(text, "TypeError:", e)
try:
    fail()
except ValueError as e:
    print("ValueError:", e)
print(min(4, 2, 9), max([1, 7], default=0), sorted((3, 1, 2)), sorted([2, 1], reverse=True))


class Gen:
    def items(self, n, step=1):
        for i in range(0, n, step):
            yield i


items = Gen().items
print(add(2, m=5), add(k=1, m=2), list(items(5)), list(items(6, step=2)))
try:
    add(1, z=2)
except TypeError as e:
    print("TypeError:", e)
