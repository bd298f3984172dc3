# Every "unsupported types" message names its operator, and `in` on an
# object without __contains__ iterates it.
def attempt(label, f):
    try:
        print(label, repr(f()))
    except (TypeError, AttributeError) as e:
        print(label, type(e).__name__, e)


def augmented(op):
    def run():
        x = 1
        exec("x " + op + "= 'a'", {"x": x})
    return run


class Items:
    def __iter__(self):
        return iter([1, 2])


attempt("in int", lambda: 1 in 5)
attempt("not in int", lambda: 1 not in 5)
attempt("in iterable", lambda: (2 in Items(), 3 in Items()))
attempt("in None", lambda: "a" in None)
for op in ("|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%", "**"):
    attempt(op + "=", augmented(op))
attempt("bytes + str", lambda: b"ab" + "cd")
attempt("str in bytes", lambda: "a" in b"abc")
attempt("bytes < str", lambda: b"a" < "a")
attempt("bytes == str", lambda: b"a" == "a")
attempt("bytes + bytearray", lambda: b"ab" + bytearray(b"c"))


def catch(kinds):
    try:
        raise ValueError
    except kinds:
        return "caught"


attempt("except nested tuple", lambda: catch((KeyError, (TypeError, ValueError))))
attempt("except int", lambda: catch(5))
attempt("except tuple of int", lambda: catch((KeyError, 5)))


def delegate():
    yield from [1, 2]


gen = delegate()
next(gen)
attempt("send through yield from", lambda: gen.send(3))
