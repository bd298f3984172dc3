# Named tuples: fields from a string or a sequence, construction by
# position and keyword, field attributes, and the tuple operations.
from collections import namedtuple

Point = namedtuple("Point", "x y")
p = Point(1, y=2)
print(p, p.x, p.y, p[0], p[-1], len(p), tuple(p), list(p))
print(p == (1, 2), p == Point(1, 2), p != Point(2, 1), hash(p) == hash(Point(1, 2)))
print(Point(y=5, x=4), p.count(1), p.index(2))
x, y = p
print(x, y, isinstance(p, tuple))

R = namedtuple("R", ["a", "b", "c"])
r = R("s", None, [1])
print(r, R(*"abc"))
E = namedtuple("E", "")
print(E(), len(E()))
T = namedtuple("T", "  one\ttwo\n three ")
print(T(1, 2, 3))

for make in (lambda: Point(1), lambda: Point(1, 2, 3), lambda: Point(1, z=2), lambda: Point(1, x=2)):
    try:
        make()
    except TypeError:
        print("TypeError")
for attr in ("x", "z"):
    try:
        setattr(p, attr, 0)
    except AttributeError:
        print("AttributeError set", attr)
try:
    del p.x
except AttributeError:
    print("AttributeError del")
try:
    p.z
except AttributeError:
    print("AttributeError load")
print(p)
