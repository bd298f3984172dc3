# Closures: defaults next to cells, class bodies that close over a
# function's variables, and many cells at once.

def with_defaults(base):
    def f(a, b=base, *args, c=base * 2, **kw):
        return a, b, args, c, sorted(kw.items()), base
    return f


f = with_defaults(3)
print(f(1))
print(f(1, 2, 3, 4, c=5, d=6))
print(f(a=7))


def class_in_function(tag):
    class Tagged:
        name = tag

        def get(self):
            return tag
    return Tagged


T = class_in_function("t1")
print(T.name, T().get())


def many_cells():
    a, b, c, d, e, g = 1, 2, 3, 4, 5, 6

    def inner(x, y=0, **kw):
        return a + b + c + d + e + g + x + y + sum(kw.values())
    return inner


inner = many_cells()
print(inner(1), inner(1, 2), inner(1, y=2, z=3, w=4))


def late_binding():
    fs = [lambda: i for i in range(3)]
    return [g() for g in fs]


print(late_binding())


def captured_parameter(p):
    def get():
        return p

    p = p * 2
    return get


print(captured_parameter(21)())


def deleted_cell():
    v = 1

    def get():
        return v
    del v
    try:
        get()
    except NameError:
        print("NameError")


deleted_cell()
