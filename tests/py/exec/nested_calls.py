# Calls nested many levels deep, where each return and each exception must
# land in the right caller with its stack, handlers and globals intact.
from modules import counter_mod


def leaf(n):
    if n == 3:
        raise ValueError("at three")
    return n * 2


def middle(n):
    try:
        return leaf(n) + 1
    finally:
        log.append("middle %d" % n)


def top(n):
    try:
        return middle(n)
    except ValueError as e:
        return "caught " + str(e)


log = []
print([top(n) for n in range(5)], log)


# A return inside finally replaces the exception of a call below.
def swallow():
    try:
        leaf(3)
    finally:
        return "swallowed"


print(swallow())


# Wrong argument counts raise in the caller, which carries on.
def two(a, b):
    return a + b


def calls_badly():
    try:
        return two(1)
    except TypeError:
        return two(1, 2) * 10


print(calls_badly())


# Values on the caller's stack survive the call: operands, loop iterators,
# a call in the middle of a larger expression.
def nested_expr(n):
    return [i + two(i, n) * two(n, i) for i in range(n)] + [two(two(1, 2), two(3, two(4, 5)))]


print(nested_expr(4))


# Generators and methods that call functions, functions that drive
# generators.
def gen(n):
    for i in range(n):
        yield leaf(i) if i != 3 else -1


def drive():
    return sum(gen(6)) + sum(x for x in gen(5))


print(drive())


class K:
    def __init__(self, v):
        self.v = v

    def twice(self):
        return two(self.v, self.v)

    def chain(self, n):
        return self.twice() if n == 0 else K(self.v + 1).chain(n - 1)


print(K(3).chain(10))


# A function of another module runs with that module's globals.
print(counter_mod.bump(), counter_mod.bump(), counter_mod.count)


# Deep recursion stops with RuntimeError; ordinary calls work afterwards.
def down(n):
    return down(n + 1) + 1


for attempt in range(2):
    try:
        down(0)
    except RuntimeError:
        print("stopped", attempt, top(1), nested_expr(2))


# An exception escaping several levels keeps every level in its traceback.
def a1():
    return b1() + 1


def b1():
    return c1() + 1


def c1():
    return {}["missing"]


try:
    a1()
except KeyError as e:
    print("KeyError", e.args)
