# Calls of compiled functions and closures with every argument shape: plain
# positional calls, keywords, defaults, captured parameters, closures over
# many cells with nonlocal state, recursion through a closure, and the
# errors of a bad binding, which belong to the caller.


def kw(a, b=2, *, c=3):
    return (a, b, c)


def kwargs(a, **rest):
    return (a, sorted(rest.items()))


print(kw(1), kw(1, c=9), kw(a=5, b=6), kw(1, 2, c=0))
print(kwargs(1), kwargs(a=2, z=3, y=4))
for bad in (lambda: kw(1, d=4), lambda: kw(1, a=2), lambda: kw(), lambda: kw(1, 2, 3)):
    try:
        bad()
    except TypeError:
        print("TypeError")


def outer(n):
    count = 0
    seen = set()
    trail = []

    def walk(depth):
        nonlocal count
        if depth == n:
            count += 1
            return
        for c in range(3):
            if c in seen:
                continue
            seen.add(c)
            trail.append(c)
            walk(depth + 1)
            trail.pop()
            seen.remove(c)

    walk(0)
    return count, trail, seen


print(outer(2), outer(3))


def make_adders():
    base = 10

    def add(x, y=1):
        return base + x + y

    def add_kw(x, *, y):
        return base + x * y

    def capture(x):
        def get():
            return x
        x += base
        return get

    return add, add_kw, capture


add, add_kw, capture = make_adders()
print(add(1), add(1, 2), add(x=3), add_kw(2, y=5), capture(4)())
try:
    add()
except TypeError:
    print("missing")


def failing_closure():
    limit = 2

    def check(v):
        if v > limit:
            raise ValueError(v)
        return v

    out = []
    for v in range(5):
        try:
            out.append(check(v))
        except ValueError as e:
            out.append(-e.args[0])
    return out


print(failing_closure())


class Box:
    def __init__(self, v):
        self.v = v

    def get(self, scale=1, *, offset=0):
        return self.v * scale + offset


b = Box(3)
print(b.get(), b.get(2), b.get(scale=3), b.get(offset=1), b.get(2, offset=5))
try:
    b.get(1, 2)
except TypeError:
    print("too many")
