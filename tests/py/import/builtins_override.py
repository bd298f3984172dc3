# Assigning to an attribute of builtins changes the name for every module.
import builtins

original = print
lines = []


def capture(*args):
    lines.append(" ".join(str(a) for a in args))


builtins.print = capture
print("captured here")
import modules.printer
builtins.print = original
print(lines)

builtins.answer = 42
print(answer, builtins.answer)
del builtins.answer
try:
    answer
except NameError:
    print("answer is gone")

# Every import statement goes through an __import__ put into builtins.
original_import = builtins.__import__


def traced_import(name, globals=None, locals=None, fromlist=None, level=0):
    # CPython imports helpers of its own meanwhile; only ours are shown.
    if name.startswith("modules"):
        print("importing", name, fromlist, level)
    return original_import(name, globals, locals, fromlist, level)


builtins.__import__ = traced_import
import modules.plain
from modules.plain import VALUE
builtins.__import__ = original_import
import modules.star
print(VALUE)
