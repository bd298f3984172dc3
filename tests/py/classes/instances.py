# Instance creation, __new__, __dict__ snapshots and isinstance.

class Tracked:
    made = 0

    def __new__(cls, *args):
        Tracked.made += 1
        return super().__new__(cls)

    def __init__(self, v):
        self.v = v


t = Tracked(5)
print(Tracked.made, t.v, type(t).__name__)


# __new__ returning something else skips __init__.
class Other:
    def __new__(cls, v):
        return v * 2

    def __init__(self, v):
        print("never")


print(Other(21))


class Slots:
    def __init__(self):
        self.a = 1
        self.b = 2


s = Slots()
print(type(s.__dict__).__name__)

print(isinstance(3, (str, object)), isinstance(3, (str, float)), isinstance(s, (int, Slots)))
print(isinstance(s, object), issubclass(Slots, object), issubclass(Slots, (int, Slots)))
print(isinstance(Slots, type), isinstance(int, type))
print(type(s) is Slots, type(Slots) is type, type(type) is type)


# Attribute deletion.
del s.a
try:
    s.a
except AttributeError:
    print("deleted")
try:
    del s.zz
except AttributeError:
    print("no zz")


# __setattr__ and __delattr__ hooks.
class Logged:
    def __setattr__(self, name, value):
        print("setattr", name, value)
        object.__setattr__(self, name, value * 10)

    def __delattr__(self, name):
        print("delattr", name)
        object.__delattr__(self, name)


lg = Logged()
lg.x = 4
print(lg.x)
del lg.x
try:
    lg.x
except AttributeError:
    print("gone")


# staticmethod and classmethod called every way.
class Tools:
    factor = 3

    @staticmethod
    def twice(v):
        return v * 2

    @classmethod
    def scaled(cls, v):
        return v * cls.factor


class MoreTools(Tools):
    factor = 5


print(Tools.twice(4), Tools().twice(5), Tools.scaled(2), MoreTools.scaled(2), MoreTools().scaled(1))


# Nested classes and class bodies that compute.
class Outer:
    items = (1, 4, 9)
    total = 0
    for i in items:
        total += i

    class Inner:
        name = "inner"


print(Outer.items, Outer.total, Outer.Inner.name, Outer().Inner.name)
