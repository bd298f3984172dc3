# Classes derived from built-in types.

class MyInt(int):
    def double(self):
        return self * 2


m = MyInt(21)
print(m + 1, 1 + m, m.double(), m == 21, m < 30, isinstance(m, int), type(m).__name__)


class Text(str):
    def shout(self):
        return self.upper() + "!"


t = Text("hi")
print(t == "hi", t + " there", isinstance(t, str))


# __init__ that does not call the base: the native part is still built
# from the call's arguments.
class Quiet(int):
    def __init__(self, v):
        self.note = "init ran"


q = Quiet(5)
print(q + 0, q.note)


# Exceptions.
class AppError(ValueError):
    pass


class DetailedError(AppError):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


try:
    raise AppError("bad thing")
except ValueError as e:
    print("caught", type(e).__name__, e, e.args)

try:
    raise DetailedError(42, "detail")
except AppError as e:
    print("caught", type(e).__name__, e.code, e.args, str(e))

try:
    raise DetailedError(1, "x")
except (KeyError, DetailedError) as e:
    print("tuple match", e.code)

try:
    try:
        raise AppError
    except KeyError:
        print("wrong")
except Exception as e:
    print("outer", type(e).__name__, isinstance(e, AppError), isinstance(e, Exception))


class WithStr(Exception):
    def __str__(self):
        return "custom text"


print(str(WithStr("ignored")))
print(issubclass(DetailedError, ValueError), issubclass(AppError, DetailedError))
