# Traceback entries: one per function an exception leaves, none for a
# re-raise, the line of the instruction that failed.  (The texts of the
# traceback and some messages are this system's own, hence the .exp file.)
import traceback


def show(thunk):
    try:
        thunk()
    except Exception as e:
        traceback.print_exception(e)


def inner():
    raise ValueError("inner")


def middle():
    try:
        inner()
    finally:
        pass


def reraiser():
    try:
        middle()
    except ValueError:
        raise


show(reraiser)


def slice_store_in_finally():
    try:
        pass
    finally:
        items = [1]
        items[0:1] = 5


show(slice_store_in_finally)


def gen():
    yield 1
    inner()


def delegating():
    yield from gen()


show(lambda: list(delegating()))


def with_exit_raises():
    class Bad:
        def __enter__(self):
            return self

        def __exit__(self, *args):
            raise KeyError("exit")
    with Bad():
        inner()


show(with_exit_raises)
