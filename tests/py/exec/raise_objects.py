# What may be raised: exception classes and instances; anything else, also
# what an exception class's __new__ returns instead of an instance, becomes
# a TypeError.

class NotAnInstance(Exception):
    def __new__(cls, *args):
        return 5


class Other(Exception):
    def __new__(cls, *args):
        return ValueError("from __new__")


def kind(thunk):
    try:
        thunk()
    except NotAnInstance:
        return "NotAnInstance"
    except BaseException as e:
        return type(e).__name__


def raise_(x):
    raise x


def raise_from(x, cause):
    raise x from cause


for thing in (NotAnInstance, Other, 5, None, "text", KeyError, KeyError("k"), int):
    print(kind(lambda: raise_(thing)))

# In a loop, where an unwinding marker would be mistaken for the object.
for i in range(3):
    try:
        try:
            raise NotAnInstance
        finally:
            pass
    except TypeError:
        print("TypeError", i)


def gen():
    try:
        yield 1
    except TypeError:
        yield "caught in generator"


g = gen()
next(g)
print(g.throw(NotAnInstance))

for cause in (None, KeyError, KeyError("c")):
    try:
        raise_from(ValueError, cause)
    except ValueError as e:
        print("cause", type(e.__cause__).__name__, e.__suppress_context__)

# A cause that is no exception is itself the error.
for cause in (5, "text", int):
    try:
        try:
            raise KeyError
        except KeyError:
            raise_from(ValueError, cause)
    except TypeError as e:
        print("bad cause", type(e.__context__).__name__)

# Throwing something that is no exception into a generator is refused
# without disturbing the generator.
g = gen()
next(g)
for thing in (5, "text", None):
    try:
        g.throw(thing)
    except TypeError:
        print("throw refused", thing)
print(g.throw(TypeError))
