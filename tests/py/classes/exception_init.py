# Exception subclasses set their arguments through the base class, as
# Exception.__init__(self, ...) or super().__init__(...).
class CodeError(Exception):
    def __init__(self, code):
        Exception.__init__(self, "code %d" % code)
        self.code = code


class Quiet(ValueError):
    def __init__(self, *parts):
        super().__init__(*parts)


class NoInit(KeyError):
    pass


for make in (lambda: CodeError(5), lambda: Quiet("a", 2), lambda: NoInit("k")):
    try:
        raise make()
    except Exception as e:
        print(type(e).__name__, e.args, isinstance(e, Exception))

e = ValueError("first")
ValueError.__init__(e, "second", 3)
print(e.args)
try:
    raise CodeError(7)
except CodeError as e:
    print(e.code, str(e))
