# Starred items in list, tuple and set displays, and ** in dict displays.
from collections import OrderedDict

a = [1, 2]
t = (3,)
s = {4}
d = {"x": 1, "y": 2}


def gen():
    yield 7
    yield 8


print([*a, *t], [*a], [0, *a, 9, *t, *"bc"], [*gen(), *range(2)], [*[], *()])
print((*a, 5), (*a,), (0, *t, *a, 9), (*"ab", *b"c"))
x = *a, 6
y = 0, *gen()
print(x, y, type(x).__name__)
print({*s}, sorted({*a, *t, 1, *s}), {*()} == set(), type({*a}).__name__)
# Dicts are compared as sorted items: their order is not kept.
for merged in ({**d}, {**d, "k": 1}, {"y": 0, **d}, {**d, "x": 9}, {**{}, **d, **OrderedDict(z=3)}):
    print(sorted(merged.items()))
print({1: "a", **{1: "b"}}, {**{1: "b"}, 1: "a"}, len({**{str(i): i for i in range(50)}}))


class Mapping:
    def keys(self):
        return ["p", "q"]

    def __getitem__(self, key):
        return key * 2


print(sorted({**Mapping(), "r": 1}.items()))
# Every item is evaluated in order, once.
order = []


def note(value):
    order.append(value)
    return value


print([note(1), *note([2, 3]), note(4)], {note("k"): note(5), **note({6: 7})}, order)
for bad in ("[*5]", "(*None, 1)", "{*1}", "{**[1]}", "{**5, 1: 2}"):
    try:
        eval(bad)
    except TypeError as e:
        print("TypeError", type(e).__name__)
for bad in ("{**d for d in x}", "{1: 2, *a}", "{*a, 1: 2}", "{**d, 1}"):
    try:
        compile(bad, "displays", "eval")
    except SyntaxError:
        print("SyntaxError", bad)
print([[*a, i] for i in t], [(*t, i) for i in range(2)], list(map(lambda v: [*v], ["ab"])))
