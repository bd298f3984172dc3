# Exceptions of user classes of every shape raised through calls and
# caught: a chain of single bases, several bases with a mixin before or
# after the exception, a class that never calls the base __init__, and
# their args, attributes, context and cause.


class Mixin:
    def describe(self):
        return "mixin " + type(self).__name__


class Plain(Exception):
    pass


class Deep(Plain):
    def __init__(self, code):
        super().__init__(code, "deep")
        self.code = code


class Deeper(Deep):
    pass


class MixedFirst(Mixin, KeyError):
    pass


class MixedLast(LookupError, Mixin):
    pass


class NoInit(ValueError):
    def __init__(self, code):
        self.code = code


def thrower(cls, *args):
    raise cls(*args)


for cls, args in ((Plain, ("p",)), (Deep, (3,)), (Deeper, (4,)), (MixedFirst, ("k",)),
                  (MixedLast, (1, 2)), (NoInit, (7,))):
    for i in range(3):
        try:
            thrower(cls, *args)
        except LookupError as e:
            print("lookup", type(e).__name__, e.args, e.describe())
        except Exception as e:
            print("exception", type(e).__name__, e.args, getattr(e, "code", None), isinstance(e, Plain))

try:
    try:
        thrower(Deeper, 9)
    except Deep as inner:
        raise MixedLast("outer") from inner
except MixedLast as e:
    print(type(e.__cause__).__name__, e.__cause__.args, type(e.__context__).__name__, e.__suppress_context__)
