# Traceback entries of exceptions leaving generators, whichever way the
# generator was resumed: one entry per generator and function left, at the
# line that failed.  (The traceback texts are this system's own, hence the
# .exp file.)
import traceback


def show(thunk):
    try:
        thunk()
    except Exception as e:
        traceback.print_exception(e)


def fail(x):
    return 1 // x


def gen(n):
    for i in range(n, -1, -1):
        yield fail(i)


def relay():
    yield from gen(1)


def relay_loop():
    for x in relay():
        yield x


def by_for():
    for x in relay_loop():
        pass


def by_next():
    g = gen(0)
    next(g)


def by_send():
    g = relay()
    g.send(None)
    g.send(None)


def catch_inside():
    try:
        yield from gen(0)
    except ZeroDivisionError:
        raise KeyError("after catching")


show(by_for)
show(by_next)
show(by_send)
show(lambda: list(catch_inside()))
show(lambda: sum(relay_loop()))
