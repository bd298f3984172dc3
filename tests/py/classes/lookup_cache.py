# The same instruction run again after what it looked up has changed: the
# answer must follow the change (methods replaced or shadowed, members
# deleted or re-added, globals that start or stop hiding built-ins).


class A:
    def m(self):
        return "A.m"


class B(A):
    pass


def call_m(o):
    return o.m()


def read_x(o):
    return o.x


def write_x(o, v):
    o.x = v


a, b = A(), B()
print([call_m(o) for o in (a, b, a, b)])
A.m = lambda self: "new A.m"
print([call_m(o) for o in (a, b)])
B.m = lambda self: "B.m"
print([call_m(o) for o in (a, b)])
b.m = lambda: "instance m"
print([call_m(o) for o in (a, b)])
del b.m
del B.m
print([call_m(o) for o in (a, b)])

# Members: the same site sees different instances, tables that grow, and
# attributes that come and go.
objs = [A() for i in range(4)]
for i, o in enumerate(objs):
    for k in range(i * 5):
        setattr(o, "f%d" % k, k)
    write_x(o, i)
print([read_x(o) for o in objs])
for o in objs:
    write_x(o, read_x(o) * 10)
print([read_x(o) for o in objs])
del objs[2].x
try:
    read_x(objs[2])
except AttributeError:
    print("no x")
objs[2].x = "back"
print([read_x(o) for o in objs])


# A class attribute read through instances, then shadowed by a member.
class C:
    rate = 3


def read_rate(o):
    return o.rate


c = C()
print([read_rate(c) for i in range(3)])
C.rate = 4
print(read_rate(c), read_rate(C()))
c.rate = 5
print(read_rate(c), read_rate(C()))
del c.rate
print(read_rate(c))


# A new class made at the address of a dead one must not inherit its cache.
def make_and_call(tag):
    class T:
        def m(self):
            return tag
    return call_m(T())


print([make_and_call(i) for i in range(6)])


# Globals and built-ins.
def use_len():
    return len("abc")


def use_g():
    return G


G = 1
print(use_len(), use_g())
len = lambda s: "shadowed"
G = 2
print(use_len(), use_g())
del len
print(use_len())
del G
try:
    use_g()
except NameError:
    print("NameError")
