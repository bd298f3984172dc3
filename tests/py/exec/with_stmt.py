# Context managers: enter/exit order, suppression, return and break through them.

class CM:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress
    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()
    def __exit__(self, t, v, tb):
        print("exit", self.name, t, None if v is None else v.args)
        return self.suppress

with CM("a") as x:
    print("body", x)

def ret():
    with CM("r"):
        return "returned"

print(ret())

with CM("s", True):
    raise ValueError("suppressed")
print("after suppressed")

try:
    with CM("p"):
        raise KeyError("propagated")
except KeyError as e:
    print("caught", e.args)

for i in (1, 2, 3):
    with CM("loop%d" % i):
        if i == 2:
            break
print("broke at", i)

with CM("outer"), CM("inner") as y:
    print("nested body", y)

def nested_return():
    with CM("o"):
        with CM("i"):
            return "nested"

print(nested_return())

class BadEnter:
    def __enter__(self):
        raise RuntimeError("enter failed")
    def __exit__(self, *a):
        print("exit must not run")

try:
    with BadEnter():
        print("body must not run")
except RuntimeError as e:
    print("enter error", e)
