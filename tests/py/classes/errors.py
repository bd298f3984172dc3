# Error cases whose messages are this system's own.

class A:
    pass


class B(A):
    pass


def show(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__ + ":", e)


class BadInit:
    def __init__(self):
        return 1


show(lambda: BadInit())
show(lambda: A().missing)
show(lambda: A.missing)
show(lambda: A()())
show(lambda: A() + 1)
show(lambda: type(1, 2))
show(lambda: issubclass(1, A))
show(lambda: isinstance(1, 2))
show(lambda: super(1, 2))


def add_property_late():
    A.p = property(lambda self: 1)


show(add_property_late)


def set_readonly():
    class R:
        @property
        def x(self):
            return 1
    R().x = 2


show(set_readonly)


def bad_base():
    class X(int, str):
        pass


show(bad_base)
show(lambda: str.upper(1))


class WithGetattr:
    def __getattr__(self, name):
        return "dynamic " + name


w = WithGetattr()
print(w.anything, w.other)
w.real = 1
print(w.real)
