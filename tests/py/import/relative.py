# Relative imports inside packages, and where they cannot be made.
import modules.rel
print(modules.rel.A)
print(modules.rel.a.A is modules.rel.A)
print(modules.rel.inner.deep.DEEP)

try:
    from . import something
except ImportError:
    print("ImportError: no package around the main program")
try:
    import modules.rel.too_far
except ImportError:
    print("ImportError: beyond the top-level package")
try:
    __import__("plain", {"__name__": 5}, None, None, 1)
except (ImportError, TypeError):
    print("error: __name__ is not a str")
try:
    __import__("plain", {}, None, None, 1)
except (ImportError, KeyError):
    print("error: no __name__")
try:
    __import__("plain", None, None, None, -1)
except ValueError:
    print("ValueError: negative level")
