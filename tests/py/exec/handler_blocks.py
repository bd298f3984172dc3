# The interpreter loop's exception handling: where a raised exception lands,
# what it leaves on the value stack, and the StopIteration cases it turns
# into the end of a loop or of a delegation.
zero = 0


def attempt(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e.args)


# An exception in the middle of an expression leaves nothing behind: the
# same handler runs many times over without the stack growing.
def mid_expression(n):
    caught = 0
    for i in range(n):
        try:
            [1, 2, (i, i * 2), i // zero]
        except ZeroDivisionError:
            caught += 1
        try:
            print(i, i, i % zero)
        except ZeroDivisionError:
            caught += 1
        try:
            {i: i << -1}
        except ValueError:
            caught += 1
        try:
            (lambda *a: a)(1, 2, [3, i >> -i - 1])
        except ValueError:
            caught += 1
    return caught


attempt("mid expression", lambda: mid_expression(300))


# A handler catches only what its try body raises: an exception from the
# handler itself goes to the next block out, with the first as context.
def from_handler():
    try:
        try:
            1 // zero
        except ZeroDivisionError:
            {}["missing"]
    except KeyError as e:
        return type(e.__context__).__name__


attempt("raised in handler", from_handler)


def nested(depth):
    if depth == 0:
        raise ValueError("deep")
    try:
        nested(depth - 1)
    except KeyError:
        return "wrong handler"
    finally:
        trail.append(depth)


trail = []
attempt("through finally blocks", lambda: nested(5))
print(trail)


# Finally suites on the way of a return, a break and a continue.
def exits():
    out = []
    for i in range(4):
        try:
            try:
                if i == 1:
                    continue
                if i == 3:
                    break
                out.append(i)
            finally:
                out.append("f%d" % i)
        finally:
            out.append("g%d" % i)
    try:
        return out
    finally:
        out.append("return")


attempt("exits", exits)


def finally_overrides():
    for i in range(3):
        try:
            return i
        finally:
            if i < 2:
                continue
    return "after"


attempt("finally continue over return", finally_overrides)


def finally_raises():
    try:
        return 1
    finally:
        raise KeyError("from finally")


attempt("finally raises over return", finally_raises)


# StopIteration from a class iterator ends a for loop, even with values on
# the stack around it; a delegation ends with its value.
class Count:
    def __init__(self, n, value=None):
        self.n = n
        self.value = value

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration(self.value)
        self.n -= 1
        return self.n


def loops():
    total = [0, [sum(x for x in Count(3))]]
    for i in Count(3):
        for j in Count(2):
            try:
                total[0] += i * j
            finally:
                pass
    return total


attempt("for over class iterators", loops)


def delegate():
    result = yield from Count(2, "done")
    yield result


attempt("yield from value", lambda: list(delegate()))


def generator_raising():
    yield 1
    raise KeyError("in generator")


def consume():
    got = []
    try:
        for item in generator_raising():
            got.append(item)
    except KeyError as e:
        got.append(e.args[0])
    return got


attempt("generator raises into loop", consume)


# A StopIteration that is not the end of a loop is an ordinary exception.
def explicit_stop():
    try:
        raise StopIteration("explicit")
    except StopIteration as e:
        return e.value


attempt("explicit StopIteration", explicit_stop)


def next_at_end():
    it = iter([])
    try:
        next(it)
    except StopIteration:
        return "caught"


attempt("next at end", next_at_end)


class Manager:
    def __init__(self, suppress):
        self.suppress = suppress

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        log.append(kind.__name__ if kind else None)
        return self.suppress


log = []


def with_blocks():
    with Manager(True):
        1 // zero
    try:
        with Manager(False):
            [][1]
    except IndexError:
        log.append("outer")
    for i in range(2):
        with Manager(False):
            if i == 0:
                continue
            break
    return log


attempt("with blocks", with_blocks)


def reraise():
    try:
        try:
            raise ValueError("first")
        except ValueError:
            raise
    except ValueError as e:
        return str(e)


attempt("bare raise", reraise)


def handler_depths(n):
    # Many blocks open at once, each with values below it on the stack.
    if n == 0:
        return 1 // zero
    try:
        return [n, handler_depths(n - 1)]
    except ZeroDivisionError:
        if n % 2:
            raise
        return [n, "caught"]


attempt("handler depths", lambda: handler_depths(9))
