# Generators stepped by for loops, next(), send() and yield from, mixed with
# the other ways of resuming them, with their results, errors and states.
import gc
from modules import gen_mod

SCALE = "caller's"


def count(n, result=None):
    i = 0
    while i < n:
        yield i
        i += 1
    return result


def outcomes(thunk):
    try:
        return ("value", thunk())
    except StopIteration as e:
        return ("stop", e.args)
    except Exception as e:
        return (type(e).__name__,) + e.args


# next() and send() up to and past the end, with and without a return value.
for result in (None, 0, "r", (1, 2)):
    g = count(2, result)
    print([outcomes(lambda: next(g)) for _ in range(4)])
    g = count(2, result)
    print(outcomes(lambda: g.send(None)), outcomes(lambda: g.send(7)),
          outcomes(lambda: g.send(8)), outcomes(lambda: g.send(None)))
print(outcomes(lambda: count(2).send(1)))

# A for loop left early, the generator taken up again by next() and by
# another loop; two loops stepping one generator in turn.
g = count(6)
for x in g:
    if x == 2:
        break
print(next(g), list(g), list(g))
g = count(6)
print([(a, b) for a in g for b in g if b > a][:3])

# Generators stepping generators, a sum over a pipeline, and a generator
# from another module, which must see its own module's globals.
def squares(src):
    for x in src:
        yield x * x

def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x
print(list(evens(squares(count(10)))), sum(evens(squares(count(100)))))
print(list(gen_mod.scaled(3)), SCALE)
r = gen_mod.relay(count(2, "done"))
print(list(r), SCALE)

# yield from: a generator, a finished one, a list, an iterator, a chain,
# values sent through the chain, and the delegate's return value.
def tree(depth):
    if depth == 0:
        yield 1
        return 1
    left = yield from tree(depth - 1)
    yield depth
    right = yield from tree(depth - 1)
    return left + right + 1

print(list(tree(3)), sum(tree(10)))

def delegate(source):
    got = yield from source
    yield ("got", got)

done = count(0, "already")
list(done)
print(list(delegate(done)), list(delegate([1, 2])), list(delegate(iter((3, 4)))))

def adder():
    total = 0
    while True:
        x = yield total
        if x is None:
            return total
        total += x

def relay_twice():
    a = yield from adder()
    b = yield from adder()
    return (a, b)

g = relay_twice()
print([g.send(v) for v in (None, 1, 2, None, 10, 20)], outcomes(lambda: g.send(None)))

# Exceptions: raised in the body and caught by the loop's caller, caught
# inside the generator which then goes on, passing through a yield from,
# and StopIteration raised in a body.
def faulty(n):
    yield from count(n)
    raise KeyError("faulty")

def catching():
    try:
        yield from faulty(2)
    except KeyError as e:
        yield ("caught",) + e.args
    yield "after"

print(list(catching()))
try:
    for x in faulty(1):
        pass
except KeyError as e:
    print("loop caller caught", e.args, x)

def stops():
    yield 1
    raise StopIteration("in body")

for make in (lambda: list(stops()), lambda: [x for x in stops()], lambda: list(delegate(stops()))):
    print(outcomes(make))
g = stops()
next(g)
print(outcomes(lambda: next(g)), outcomes(lambda: next(g)))

# return inside try/finally, the finally suite yielding or not, and a
# loop over a generator that returns from inside a with block.
def finally_return():
    try:
        yield 1
        return "from try"
    finally:
        print("finally runs")

g = finally_return()
print(next(g), outcomes(lambda: next(g)))

def finally_yields():
    try:
        return 1
    finally:
        yield "in finally"

print(list(finally_yields()))

class Manager:
    def __enter__(self):
        print("enter")
    def __exit__(self, *args):
        print("exit", args[0])

def in_with():
    with Manager():
        yield 1
        return 2

print(list(in_with()))
g = in_with()
for x in g:
    break
print("broke out", x)
g.close()

# A generator re-entered while it runs, from each way of resuming it.
def reenter(how):
    yield how(me)

for how in (next, lambda g: g.send(None), lambda g: [x for x in g], lambda g: list(g)):
    me = reenter(how)
    print(outcomes(lambda: next(me)), outcomes(lambda: next(me)))

def reenter_from():
    yield from me
me = reenter_from()
print(outcomes(lambda: next(me)))

# throw() and close() on generators suspended by the faster paths.
g = catching()
print(next(g), outcomes(lambda: g.throw(KeyError("thrown"))), next(g), outcomes(lambda: next(g)))
g = tree(2)
print(next(g), next(g))
g.close()
print(outcomes(lambda: next(g)))
g = relay_twice()
next(g)
print(g.send(5), outcomes(lambda: g.throw(ValueError("into delegate"))), outcomes(lambda: next(g)))

# Deep nesting: running out of stack is an error, not a crash, and the
# generators involved are left finished.
def deep(n):
    if n == 0:
        yield "bottom"
    else:
        yield from deep(n - 1)

print(list(deep(120)))
top = deep(100000)
try:
    next(top)
except RuntimeError:
    print("too deep")
print(outcomes(lambda: next(top)))

def nested_loops(n):
    if n == 0:
        yield 0
        return
    for x in nested_loops(n - 1):
        yield x + 1

print(list(nested_loops(50)))
try:
    list(nested_loops(100000))
except RuntimeError:
    print("too deep for loops")

# Suspended generators survive collections, and finish afterwards.
gens = [count(3, i) for i in range(50)]
for g in gens[::2]:
    next(g)
gc.collect()
junk = [[i] * 10 for i in range(2000)]
gc.collect()
print(sum(sum(g) for g in gens), [outcomes(lambda: next(g)) for g in gens[:2]])

# Coroutines awaited through a chain, driven by send().
class Ready:
    def __await__(self):
        value = yield "waiting"
        return value

async def leaf():
    return await Ready()

async def chain():
    a = await leaf()
    b = await leaf()
    return a + b

c = chain()
print(c.send(None), c.send(1), outcomes(lambda: c.send(2)))
