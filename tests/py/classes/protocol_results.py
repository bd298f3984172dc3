# What special methods return is checked where Python checks it.
def attempt(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__, e)


class Repr:
    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return self.value


class Str:
    def __init__(self, value):
        self.value = value

    def __str__(self):
        return self.value


class Bool:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


class Text(str):
    pass


for value in (5, None, b"x", "ok", Text("sub")):
    attempt("repr", lambda: repr(Repr(value)))
    attempt("str", lambda: str(Str(value)))
    attempt("format", lambda: "{}".format(Str(value)))
for value in (1, 0, None, "yes", True, False):
    attempt("bool", lambda: bool(Bool(value)))
    attempt("if", lambda: "then" if Bool(value) else "else")
    attempt("not", lambda: not Bool(value))


class Iter:
    def __init__(self, result):
        self.result = result

    def __iter__(self):
        return self.result


class Counter:
    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise StopIteration
        return self.n


for result in (5, [1, 2], Counter(), iter([3]), (x for x in (4,))):
    attempt("iter", lambda: list(iter(Iter(result))))
attempt("for", lambda: [x for x in Iter([1])])
attempt("type names", lambda: (type(...).__name__, type(NotImplemented).__name__))
print(type(...), type(NotImplemented))


class A:
    pass


attempt("duplicate base", lambda: type("X", (A, A), {}))
attempt("duplicate native base", lambda: type("X", (int, int), {}))
attempt("distinct bases", lambda: type("X", (A, int), {}).__name__)


def finished():
    yield 1


gen = finished()
list(gen)
attempt("throw into finished", lambda: gen.throw(ValueError("x")))
attempt("throw class into finished", lambda: gen.throw(KeyError))
attempt("close finished", lambda: gen.close())
attempt("next finished", lambda: next(gen))
fresh = finished()
attempt("throw into fresh", lambda: fresh.throw(ValueError("y")))
attempt("next after throw", lambda: next(fresh))
