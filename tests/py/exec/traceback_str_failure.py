# A traceback whose last line cannot be formed says so in place of the
# message and goes on; the exception raised while forming it goes nowhere.
import traceback


class Unprintable:
    def __str__(self):
        raise ValueError("no text")

    __repr__ = __str__


class Custom(Exception):
    def __str__(self):
        return "custom text"


class Failing(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class Wrong(Exception):
    def __str__(self):
        return 5


for exc in (ValueError(Unprintable()), KeyError(Unprintable()), ValueError("a", Unprintable()), Custom(1),
            Failing(2), Wrong(3), OSError("x", Unprintable())):
    try:
        raise exc
    except Exception as e:
        traceback.print_exception(e)
print(traceback.format_exception(Failing()))

# The chain keeps the exceptions as raised, so that their classes show.
try:
    try:
        raise Failing()
    except Failing:
        raise Custom("second")
except Custom as e:
    print(type(e.__context__).__name__, e.__cause__)
    traceback.print_exception(e)
try:
    raise ValueError("third") from Custom(4)
except ValueError as e:
    print(type(e.__cause__).__name__, e.__cause__, e.__context__)
    traceback.print_exception(e)
raise Failing("uncaught")
