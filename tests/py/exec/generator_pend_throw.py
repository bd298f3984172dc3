def gen():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print("pending arrived", e)
        yield 3

g = gen()
print(g.send(None))
print(g.pend_throw(ValueError("later")))
print(g.send(None))
g2 = gen()
print(g2.pend_throw(KeyError("first")))
print(g2.pend_throw(ValueError("second")))
try:
    g2.send(None)
except ValueError as e:
    print("thrown before the body started", e)
