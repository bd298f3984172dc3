# Generators: iteration, send, throw, close, return values and yield from.

def count(n):
    i = 0
    while i < n:
        yield i
        i += 1

print(tuple(count(4)))

def echo():
    received = yield "ready"
    while True:
        received = yield "got %s" % received

g = echo()
print(next(g) if 0 else g.send(None))
print(g.send(1))
print(g.send("two"))

fresh = echo()
try:
    fresh.send(5)
except TypeError as e:
    print("just started", e.__class__)

def returns():
    yield 1
    return 5

g = returns()
print(g.send(None))
try:
    g.send(None)
except StopIteration as e:
    print("stop value", e.value)

def delegate():
    x = yield from returns()
    print("delegated result", x)
    yield from (10, 20)
    return "end"

print(tuple(delegate()))

def catcher():
    try:
        yield 1
    except ValueError as e:
        print("caught in generator", e)
        yield 2
    yield 3

g = catcher()
print(g.send(None))
print(g.throw(ValueError("boom")))
print(g.send(None))

def closer():
    try:
        yield 1
    finally:
        print("generator cleanup")

g = closer()
g.send(None)
g.close()
print("closed")

def stubborn():
    try:
        yield 1
    finally:
        yield 2

g = stubborn()
g.send(None)
try:
    g.close()
except RuntimeError as e:
    print("ignored exit", e.__class__)

def raises_stop():
    yield 1
    raise StopIteration

try:
    tuple(raises_stop())
except RuntimeError as e:
    print("stop in body", e.__class__)

def finished():
    yield 1

g = finished()
for _ in g:
    pass
try:
    g.send(None)
except StopIteration:
    print("finished generator stops")

def genexp():
    return tuple(x * x for x in count(5) if x % 2 == 0)

print(genexp())

def inner_throw():
    try:
        yield "a"
    except KeyError:
        yield "inner caught"

def outer_throw():
    r = yield from inner_throw()
    yield "outer after"

g = outer_throw()
print(g.send(None))
print(g.throw(KeyError))
print(g.send(None))

def running():
    yield g2.send(None)

g2 = running()
try:
    g2.send(None)
except ValueError as e:
    print("already executing", e.__class__)

def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b

out = ()
for v in fib():
    if v > 100:
        break
    out += (v,)
print(out)
