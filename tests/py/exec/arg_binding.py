# Argument binding: a table of signatures and calls.  Each call prints the
# bound values or the kind of error (the messages are checked elsewhere).

def f0(): return ()
def f1(a): return (a,)
def f2(a, b=2): return (a, b)
def f3(a, b=2, *, c, d=4): return (a, b, c, d)
def f4(*a, **k): return (a, sorted(k.items()) if 0 else k)
def f5(a, *args, b=7, **kw): return (a, args, b, kw)
def f6(a, b, c=3, *args): return (a, b, c, args)
def f7(*, k=1): return (k,)
def f8(a, b=2, c=3): return (a, b, c)

calls = (
    ("f0()", lambda: f0()),
    ("f0(1)", lambda: f0(1)),
    ("f0(x=1)", lambda: f0(x=1)),
    ("f1(1)", lambda: f1(1)),
    ("f1()", lambda: f1()),
    ("f1(1, 2)", lambda: f1(1, 2)),
    ("f1(a=1)", lambda: f1(a=1)),
    ("f1(1, a=2)", lambda: f1(1, a=2)),
    ("f1(b=1)", lambda: f1(b=1)),
    ("f2(1)", lambda: f2(1)),
    ("f2(1, 5)", lambda: f2(1, 5)),
    ("f2(b=5, a=1)", lambda: f2(b=5, a=1)),
    ("f2(b=5)", lambda: f2(b=5)),
    ("f2(1, 2, 3)", lambda: f2(1, 2, 3)),
    ("f3(1, c=3)", lambda: f3(1, c=3)),
    ("f3(1)", lambda: f3(1)),
    ("f3()", lambda: f3()),
    ("f3(1, 2, c=3, d=5)", lambda: f3(1, 2, c=3, d=5)),
    ("f3(1, 2, 3)", lambda: f3(1, 2, 3)),
    ("f4()", lambda: f4()),
    ("f4(1, x=2)", lambda: f4(1, x=2)),
    ("f5(1)", lambda: f5(1)),
    ("f5(1, 2, 3, b=4, z=5)", lambda: f5(1, 2, 3, b=4, z=5)),
    ("f5(a=1)", lambda: f5(a=1)),
    ("f5(1, a=1)", lambda: f5(1, a=1)),
    ("f6(1, 2)", lambda: f6(1, 2)),
    ("f6(1, 2, 9, 10, 11)", lambda: f6(1, 2, 9, 10, 11)),
    ("f6(1)", lambda: f6(1)),
    ("f6(1, c=5)", lambda: f6(1, c=5)),
    ("f7()", lambda: f7()),
    ("f7(k=5)", lambda: f7(k=5)),
    ("f7(1)", lambda: f7(1)),
    ("f8(1, c=9)", lambda: f8(1, c=9)),
    ("f8(c=9)", lambda: f8(c=9)),
    ("f8(*(1, 2))", lambda: f8(*(1, 2))),
    ("f8(*(1, 2, 3, 4))", lambda: f8(*(1, 2, 3, 4))),
    ("f8(1, **{'c': 5})", lambda: f8(1, **{'c': 5})),
    ("f8(**{'a': 1, 'b': 2})", lambda: f8(**{'a': 1, 'b': 2})),
    ("f8(1, *(2,), c=4)", lambda: f8(1, *(2,), c=4)),
    ("f4(*'ab', **{'k': 1})", lambda: f4(*'ab', **{'k': 1})),
    ("f4(*(), **{})", lambda: f4(*(), **{})),
    ("f5(*(1, 2), **{'b': 3})", lambda: f5(*(1, 2), **{'b': 3})),
)

for text, call in calls:
    try:
        print(text, "->", call())
    except TypeError as e:
        print(text, "->", e.__class__)

def closures():
    def counter():
        n = 0
        def inc(step=1):
            nonlocal n
            n += step
            return n
        return inc
    c = counter()
    c()
    c(5)
    print("closure", c())
    def make_adders():
        adders = ()
        for i in (1, 2, 3):
            adders += ((lambda x, i=i: x + i),)
        return adders
    print("adders", tuple(a(10) for a in make_adders()))
    def captured_param(a):
        def inner():
            return a * 2
        a += 1
        return inner
    print("captured", captured_param(5)())

closures()
