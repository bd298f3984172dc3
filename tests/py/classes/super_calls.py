# super() in methods and __init__, with and without arguments.

class A:
    def __init__(self, a):
        self.a = a
        print("A.__init__", a)

    def hello(self):
        return "A.hello(%s)" % self.a

    @classmethod
    def make(cls, v):
        return cls(v)

    @staticmethod
    def helper(v):
        return v + 1


class B(A):
    def __init__(self, a, b):
        super().__init__(a)
        self.b = b
        print("B.__init__", b)

    def hello(self):
        return "B>" + super().hello()

    @classmethod
    def make(cls, v):
        print("B.make")
        return super().make(v) if False else cls(v, v)


class C(B):
    def __init__(self, a, b=0):
        super(C, self).__init__(a, b)

    def hello(self):
        return "C>" + super(C, self).hello()


c = C(1, 2)
print(c.hello(), c.a, c.b)
print(A.make(5).a, type(B.make(6)).__name__)
print(A.helper(1), c.helper(2), C.helper(3))


# super() reaching object's __init__.
class Plain:
    def __init__(self):
        super().__init__()
        self.ok = True


print(Plain().ok)


# super() through a property of the base.
class P:
    @property
    def value(self):
        return "P.value"


class Q(P):
    @property
    def value(self):
        return "Q>" + super().value


print(Q().value)

try:
    super(1, c)
except TypeError:
    print("TypeError first arg")
try:
    super(int, c)
except TypeError:
    print("TypeError not a subclass")
