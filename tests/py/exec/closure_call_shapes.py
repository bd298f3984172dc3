# Calls of closures with positional arguments run in the interpreter loop;
# the cases around that path must behave as the ordinary call does.


def make(n_cells, n_params, defaults=0):
    # A closure over n_cells variables taking n_params parameters, the last
    # `defaults` of them with default values, and calls of it with all
    # arguments, the required ones, one too many and one too few, written
    # out (not by *args).
    cells = "".join("c%d, " % i for i in range(n_cells))
    params = ["p%d" % i for i in range(n_params)]
    for i in range(n_params - defaults, n_params):
        params[i] += "=%d" % (100 * i)
    src = "def outer():\n"
    for i in range(n_cells):
        src += "    c%d = %d\n" % (i, i + 1)
    src += "    def f(%s):\n" % ", ".join(params)
    src += "        return (%s), (%s)\n" % (cells, "".join("p%d, " % i for i in range(n_params)))
    src += "    return f\n"
    required = n_params - defaults
    counts = (n_params, required, n_params + 1, required - 1)
    src += "def calls(f):\n    return [%s]\n" % ", ".join(
        "lambda: f(%s)" % ", ".join(str(a) for a in range(k)) for k in counts if k >= 0)
    scope = {}
    exec(src, scope)
    return scope["outer"](), scope["calls"]


def outcome(thunk):
    try:
        return thunk()
    except TypeError:
        return "TypeError"


# Few and many cells and arguments (beyond what the fast path takes),
# defaults filled in, and wrong argument counts.
for n_cells, n_params, defaults in ((1, 0, 0), (1, 2, 0), (3, 3, 1), (5, 3, 0), (2, 7, 3), (9, 1, 0), (1, 9, 4)):
    f, calls = make(n_cells, n_params, defaults)
    print(n_cells, n_params, [outcome(call) for call in calls(f)])


# Closures changing their cells, calling themselves through a cell, and
# passing keyword arguments, *args and **kwargs.
def counter(step):
    count = 0

    def inc(by=1):
        nonlocal count
        count += step * by
        return count
    return inc


c = counter(3)
print([c() for _ in range(4)], c(10), c(by=2))


def recursive(limit):
    def fact(n):
        return 1 if n <= 1 else n * fact(n - 1)
    return fact(limit)


print(recursive(10), recursive(20))


def variadic(tag):
    def f(*args, **kw):
        return tag, args, sorted(kw.items())
    return f


v = variadic("t")
print(v(), v(1, 2), v(1, k=2))


# Errors raised inside closures reach the caller's handlers; a generator
# that is a closure; a closure stored on a class and called as a method.
def failing(d):
    def f(k):
        return d[k]
    return f


try:
    failing({})("missing")
except KeyError as e:
    print("KeyError", e.args)


def gen_closure(n):
    def g():
        for i in range(n):
            yield i * n
    return g


print(list(gen_closure(3)()), sum(gen_closure(4)()))


def method_closure(extra):
    def method(self, x):
        return self.base + x + extra
    return method


class K:
    base = 100
    add = method_closure(5)


print(K().add(1), K.add(K(), 2))

# Lambdas over a loop variable and over parameters, used by builtins and
# called directly.
adders = [(lambda n: lambda x: x + n)(k) for k in range(5)]
print([a(10) for a in adders], list(map(adders[2], range(3))), sorted(range(5), key=lambda v, m=3: (v * m) % 5))
