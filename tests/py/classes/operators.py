# Operators through user classes and their fall-backs.

class V:
    def __init__(self, x):
        self.x = x

    def __add__(self, other):
        if isinstance(other, V):
            return V(self.x + other.x)
        if isinstance(other, int):
            return V(self.x + other)
        return NotImplemented

    def __radd__(self, other):
        return V(other * 100 + self.x)

    def __sub__(self, other):
        return V(self.x - other.x)

    def __mul__(self, k):
        return V(self.x * k)

    def __neg__(self):
        return V(-self.x)

    def __lt__(self, other):
        return self.x < other.x

    def __repr__(self):
        return "V(%d)" % self.x


a, b = V(1), V(2)
print(a + b, a + 5, 3 + a, b - a, a * 4, -b, a < b, b < a)

# x += y without __iadd__ uses __add__ and rebinds.
c = a
c += b
print(c, a, c is a)


class Acc:
    def __init__(self):
        self.total = 0

    def __iadd__(self, v):
        self.total += v
        return self


acc = Acc()
keep = acc
acc += 5
acc += 6
print(acc.total, acc is keep)

# NotImplemented from both sides is a TypeError.
try:
    a + "s"
except TypeError:
    print("TypeError add str")


class Container:
    def __contains__(self, item):
        return 3 if item == "yes" else 0

    def __len__(self):
        return 7


box = Container()
print("yes" in box, "no" in box, "no" not in box, (not not box))


class Empty:
    def __len__(self):
        return 0


class Falsy:
    def __bool__(self):
        return False


print((not not Empty()), (not not Falsy()), not Falsy(), (not not Container()))
if not Empty():
    print("empty is false")


# Iteration through __getitem__ until IndexError.
class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError
        return i * i


print([v for v in Squares()], 9 in Squares(), 5 in Squares())


# Iteration protocol.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


print([v for v in Countdown(4)])
for v in Countdown(2):
    print("loop", v)


# An iterable whose __iter__ returns another object.
class Pair:
    def __iter__(self):
        return Countdown(2)


print([v for v in Pair()])


# __call__, and subscripts.
class Adder:
    def __init__(self, base):
        self.base = base

    def __call__(self, *args, k=0):
        total = self.base + k
        for v in args:
            total += v
        return total


add = Adder(10)
print(add(), add(1, 2), add(1, k=100))


class Grid:
    def __init__(self):
        self.last = None

    def __getitem__(self, key):
        return ("get", key)

    def __setitem__(self, key, value):
        self.last = ("set", key, value)

    def __delitem__(self, key):
        self.last = ("del", key)


g = Grid()
print(g[3], g[1, 2])
g[5] = "v"
print(g.last)
del g[7]
print(g.last)
