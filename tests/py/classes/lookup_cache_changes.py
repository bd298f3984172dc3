# Cached attribute sites after the class changes under them: a property or
# descriptor added later takes over stores, __getattr__ answers once the
# member is gone, and a method hidden by a member of a big instance is not
# called.


class P:
    pass


def store_x(o, v):
    o.x = v


def load_x(o):
    return o.x


def call_m(o):
    return o.m()


p = P()
for v in range(3):
    store_x(p, v)
print(load_x(p))
log = []
P.x = property(lambda self: "prop", lambda self, v: log.append(v))
q = P()
store_x(q, 7)
print(log, load_x(q))


class Desc:
    def __get__(self, obj, cls):
        return "desc"

    def __set__(self, obj, v):
        log.append(("set", v))


class Q:
    pass


r = Q()
for v in range(3):
    store_x(r, v)
Q.x = Desc()
s = Q()
store_x(s, 9)
print(log, load_x(s))


class G:
    def __getattr__(self, name):
        return "fallback " + name


g = G()
g.x = 1
print([load_x(g) for i in range(3)])
del g.x
print(load_x(g))


class M:
    def m(self):
        return "method"


small, big = M(), M()
for k in range(20):
    setattr(big, "a%d" % k, k)
print([call_m(o) for o in (small, big, small, big)])
big.m = lambda: "member"
small.m = lambda: "small member"
print([call_m(o) for o in (big, small)])
del big.m, small.m
print([call_m(o) for o in (big, small)])
M.m = lambda self: "replaced"
print([call_m(o) for o in (big, small)])


# One site that sees two or three classes, and functions read from classes
# themselves, before and after the classes change.
class Base:
    def __init__(self):
        self.n = 0

    def step(self):
        self.n += 1
        return "Base"


class Left(Base):
    def step(self):
        Base.step(self)
        return "Left"


class Right(Base):
    pass


class Other:
    def __init__(self):
        self.n = 100

    def step(self):
        self.n -= 1
        return "Other"


objs = [Base(), Left(), Right(), Other()]
print([o.step() for i in range(3) for o in objs], [o.n for o in objs])
Base.step = lambda self: "new Base"
print([o.step() for o in objs])


def read_step(cls):
    return cls.step


print([read_step(c) is c.__dict__.get("step") for c in (Left, Other, Left, Other)])
Left.step = Other.step
print(read_step(Left) is Other.step, Left().step())
print([read_step(c).__name__ for c in (Left, Right, Other)])


# Methods of built-in types called through one site on objects of several
# types, and on a subclass that overrides one.
class MySet(set):
    def add(self, v):
        super().add(v * 10)


def add_to(s, v):
    s.add(v)
    return sorted(s)


print([add_to(s, 3) for s in (set(), {1}, MySet(), {2}, MySet(), set())])
