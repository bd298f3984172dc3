# Tracebacks through calls run inside the interpreter loop: closures,
# keyword calls and bad bindings each name the line of the failing call.
import traceback


def show(thunk):
    try:
        thunk()
    except Exception as e:
        traceback.print_exception(e)


def through_closure():
    cells = [1]

    def inner(i):
        return cells[i]

    return inner(5)


def by_keyword(a, *, key):
    return {}[key]


def calls_by_keyword():
    return by_keyword(1,
                      key="missing")


def binds_badly():
    return by_keyword(1, 2)


show(through_closure)
show(calls_by_keyword)
show(binds_badly)
