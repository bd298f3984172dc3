# Closures and decorators: counters, memoisation, validation, registries.


def make_counter(start=0, step=1):
    count = start

    def counter():
        nonlocal count
        value = count
        count += step
        return value

    def reset():
        nonlocal count
        count = start

    return counter, reset


c, reset = make_counter(10, 5)
print([c() for _ in range(4)])
reset()
print(c(), c())
adders = [lambda x, n=n: x + n for n in range(4)]
print([f(10) for f in adders])
late = [lambda x: x + n for n in range(4)]
print([f(10) for f in late])


class call_counter:
    def __init__(self, func):
        self.func = func
        self.calls = 0
        self.__name__ = func.__name__

    def __call__(self, *args, **kwargs):
        self.calls += 1
        return self.func(*args, **kwargs)


CACHES = {}


def memoize(func):
    cache = CACHES.setdefault(func.__name__, {})

    def wrapper(*args):
        if args not in cache:
            cache[args] = func(*args)
        return cache[args]

    return wrapper


@call_counter
def slow_fib(n):
    return n if n < 2 else slow_fib(n - 1) + slow_fib(n - 2)


@memoize
def fast_fib(n):
    return n if n < 2 else fast_fib(n - 1) + fast_fib(n - 2)


print(slow_fib(9), "calls:", slow_fib.calls, slow_fib.__name__)
print(fast_fib(9), "cached:", len(CACHES["fast_fib"]), fast_fib.__name__)
# Filling the cache bottom-up keeps the recursion shallow.
print([fast_fib(n) for n in range(81)][-1])


def check_types(*types):
    def decorator(func):
        def wrapper(*args):
            for i, (arg, t) in enumerate(zip(args, types)):
                if not isinstance(arg, t):
                    raise TypeError("argument %d of %s must be %s, not %s" % (
                        i, func.__name__, t.__name__, type(arg).__name__))
            return func(*args)
        return wrapper
    return decorator


@check_types(str, int)
def repeat(text, times):
    return text * times


print(repeat("ab", 3))
for bad in [(3, 3), ("x", "y")]:
    try:
        repeat(*bad)
    except TypeError as e:
        print("TypeError:", e)

REGISTRY = {}


def register(name=None, *, category="misc"):
    def decorator(func):
        REGISTRY[name or func.__name__] = (category, func)
        return func
    return decorator


@register(category="math")
def double(x):
    return 2 * x


@register("neg", category="math")
def negate(x):
    return -x


@register()
def shout(s):
    return str(s).upper() + "!"


for key in sorted(REGISTRY):
    category, func = REGISTRY[key]
    print("%-6s %-5s %r" % (key, category, func(7)))


def trace(prefix):
    depth = [0]

    def decorator(func):
        def wrapper(*args, **kwargs):
            indent = "  " * depth[0]
            shown = ", ".join([repr(a) for a in args] + ["%s=%r" % kv for kv in sorted(kwargs.items())])
            print("%s%s%s(%s)" % (prefix, indent, func.__name__, shown))
            depth[0] += 1
            try:
                result = func(*args, **kwargs)
            finally:
                depth[0] -= 1
            print("%s%s-> %r" % (prefix, indent, result))
            return result
        return wrapper
    return decorator


@trace("| ")
def gcd(a, b, verbose=False):
    return a if b == 0 else gcd(b, a % b)


gcd(84, 36, verbose=True)


class Memo:
    """A class-based decorator that also counts hits."""

    def __init__(self, func):
        self.func = func
        self.hits = 0
        self.table = {}

    def __call__(self, n):
        if n in self.table:
            self.hits += 1
        else:
            self.table[n] = self.func(n)
        return self.table[n]


@Memo
def stairs(n):
    return 1 if n <= 1 else stairs(n - 1) + stairs(n - 2) + (stairs(n - 3) if n >= 3 else 0)


print("stairs", [stairs(n) for n in range(21)][-1], "hits", stairs.hits)


def compose(*funcs):
    def composed(x):
        for f in reversed(funcs):
            x = f(x)
        return x
    return composed


inc_then_double = compose(double, lambda x: x + 1)
print(inc_then_double(5), compose()(5), compose(str, abs, negate)(9))
