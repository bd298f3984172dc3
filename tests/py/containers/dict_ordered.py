# OrderedDict: insertion order, popitem from the end, move_to_end, and
# order-sensitive equality between ordered dictionaries.  An ordered dict
# prints its entries in braces, so the expected output is written out.
from collections import OrderedDict

d = OrderedDict([(5, 50), (1, 10)], z=0)
d[3] = 30
print(d, list(d), list(d.values()))
print(d.popitem(), d.popitem())
d[9] = 90
print(d.popitem(), d)
print(OrderedDict(), OrderedDict({2: 2}))

d = OrderedDict([(1, None), (2, None), (3, None)])
d.move_to_end(1)
print(list(d))
d.move_to_end(3, False)
print(list(d))
d.move_to_end(1, last=False)
print(list(d))
try:
    d.move_to_end(4)
except KeyError as e:
    print("KeyError", e.args)

a = OrderedDict([(1, 1), (2, 2)])
b = OrderedDict([(2, 2), (1, 1)])
print(a == b, a == OrderedDict(b.items()), a == OrderedDict(sorted(b.items())), a != b)
print(a == {2: 2, 1: 1}, a == {1: 1})
c = a.copy()
c[3] = 3
print(type(c) is OrderedDict, c, a)
print(a | {0: 0}, type(a | {0: 0}) is OrderedDict)
f = OrderedDict.fromkeys("cab", 1)
print(f, type(f) is OrderedDict)
e = OrderedDict()
try:
    e.popitem()
except KeyError:
    print("KeyError empty")
