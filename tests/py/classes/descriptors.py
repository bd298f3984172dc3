# Descriptors with __get__, __set__ and __delete__, and __set_name__.

class Typed:
    def __set_name__(self, owner, name):
        self.owner = owner.__name__
        self.name = name
        self.value = "unset"

    def __get__(self, obj, objtype):
        if obj is None:
            return "class access " + self.name
        return self.value

    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("int wanted")
        self.value = value

    def __delete__(self, obj):
        print("delete", self.name)
        self.value = "deleted"


class Point:
    x = Typed()
    y = Typed()

    def __init__(self, x):
        self.x = x


p = Point(3)
print(p.x, p.y)
p.y = 4
print(p.x, p.y)
try:
    p.x = "no"
except TypeError as e:
    print("TypeError", e)
del p.y
print(p.y)


# A non-data descriptor: only __get__.  Instance members come first.
class Constant:
    def __init__(self, v):
        self.v = v

    def __get__(self, obj, objtype):
        return self.v * 10


class Holder:
    c = Constant(4)


h = Holder()
print(h.c)


# __set_name__ is called once per entry that has it.
class Named:
    calls = 0

    def __set_name__(self, owner, name):
        Named.calls += 1


class Many:
    a = Named()
    b = Named()
    c = 3

print(Named.calls)
