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
raise Failing("uncaught")
