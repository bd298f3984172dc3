# Properties: decorator forms, setters and deleters, and inheritance.

class Temp:
    def __init__(self):
        self._c = 0
        self.log = ""

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, value):
        self.log += "set %d;" % value
        self._c = value

    @celsius.deleter
    def celsius(self):
        self.log += "del;"
        self._c = None

    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32

t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit)
del t.celsius
print(t.celsius, t.log)

try:
    t.fahrenheit = 1
except AttributeError:
    print("read-only")

try:
    del t.fahrenheit
except AttributeError:
    print("no deleter")

# The property object itself, seen on the class.
p = Temp.celsius
print(type(p).__name__, p.fget is not None, p.fset is not None, p.fdel is not None)
print(Temp.fahrenheit.fset is None)

# The plain call form.
class Box:
    def _get(self):
        return self._v * 2
    def _set(self, v):
        self._v = v
    value = property(_get, _set)

b = Box()
b.value = 21
print(b.value)

# Inherited properties, and a subclass replacing one.
class Hot(Temp):
    @property
    def fahrenheit(self):
        return "hot"

h = Hot()
h.celsius = 5
print(h.celsius, h.fahrenheit)

# A property raising AttributeError inside is not hidden.
class Broken:
    @property
    def x(self):
        raise AttributeError("inner")
try:
    Broken().x
except AttributeError as e:
    print("AttributeError", e)
