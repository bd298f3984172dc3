# Method and attribute lookup through single and multiple inheritance.

class A:
    tag = "A"
    def who(self):
        return "A.who"
    def only_a(self):
        return "A.only"

class B:
    tag = "B"
    def who(self):
        return "B.who"
    def only_b(self):
        return "B.only"

class C(A, B):
    pass

c = C()
print(c.who(), c.tag, c.only_a(), c.only_b(), C.tag)

# A name defined only in the first base's base is found before the second
# base's own.
class Root:
    def f(self):
        return "Root.f"

class Left(Root):
    pass

class Right:
    def f(self):
        return "Right.f"

class Both(Left, Right):
    pass

print(Both().f())

# Overriding and calling up explicitly.
class Base:
    def __init__(self, n):
        self.n = n
    def describe(self):
        return "Base(%d)" % self.n

class Derived(Base):
    def __init__(self, n, m):
        Base.__init__(self, n)
        self.m = m
    def describe(self):
        return "Derived:" + Base.describe(self) + ":" + str(self.m)

d = Derived(1, 2)
print(d.describe(), d.n, d.m)
print(type(d).__name__, type(d) is Derived, d.__class__ is Derived)
print([k.__name__ for k in Derived.__bases__], [k.__name__ for k in C.__bases__])
print([k is object for k in A.__bases__])

# Class attributes are shared until an instance shadows them.
class Counter:
    count = 0
    def bump(self):
        Counter.count += 1
        return Counter.count

x, y = Counter(), Counter()
x.bump()
y.bump()
print(Counter.count, x.count, y.count)
x.count = 10
print(Counter.count, x.count, y.count)
del x.count
print(x.count)

# Methods stored later on the class are seen by existing instances.
def late(self):
    return "late " + type(self).__name__
Counter.late = late
print(x.late())

# Bound methods keep their instance.
m = d.describe
print(m())
