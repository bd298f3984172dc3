# Functions, lambdas, classes, decorators, closures, generators and
# coroutines.
def f0(): pass
def f1(a): return a
def f2(a, b=1, *args, c, d=2, **kw): return a, b, args, c, d, kw
def f3(a, *, b): return b
def f4(*, a=1,): return a
def f5(**kw,): return kw
def f6(*args,): return args
def f7(a, b, c=None): pass
def f8(a: int, b: str = "x", *c: tuple, d: int, **e: dict) -> None: pass
def f9(a=lambda: 0, b=[x for x in y]): pass

g0 = lambda: 0
g1 = lambda a, b=1, *c, d, **e: (a, b, c, d, e)
g2 = lambda *, a: a
g3 = lambda *a, **k: (a, k)
g4 = lambda x: (lambda y: x + y)
g5 = lambda: (yield)


class A: pass
class B(): pass
class C(A, B): pass
class D(A, metaclass=Meta, **options): pass
class E(*bases): pass


class F(A):
    """A doc string."""
    attr = 1

    def __init__(self, x):
        super().__init__()
        self.x = x

    def method(self):
        return super().method() + __class__.attr

    @staticmethod
    def st():
        return 1

    @classmethod
    def cm(cls):
        return cls

    @property
    def prop(self):
        return self.x

    @prop.setter
    def prop(self, value):
        self.x = value

    class Inner:
        pass


@decorator
def d1(): pass


@module.decorator
@module.sub.factory(1, key=2, *args, **kwargs)
def d2(): pass


@decorator
class Decorated: pass


@quarn.bytecode
def d3(): pass


def closures():
    x = 1
    y = 2

    def inner():
        nonlocal y
        y = x + y
        return y

    def deeper():
        def deepest():
            return x
        return deepest

    return inner, deeper


def generators():
    yield
    yield 1
    yield 1, 2
    x = yield
    x = yield 1
    yield from other()
    x = yield from other()
    return x


async def coroutine(a):
    await a
    x = await a.b()
    async for item in a:
        pass
    else:
        pass
    async with a as b, c:
        pass
    return await a


async def async_generator():
    yield 1
    await sleep(0)


def uses_builtins():
    return [print, len, range, isinstance, super]
