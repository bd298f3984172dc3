# The system's own texts for import and compile errors, and module reprs.
import modules.plain
print(modules.plain)
print(modules)
import builtins
print(builtins)

try:
    from . import plain
except ImportError as e:
    print("ImportError:", e)
try:
    import modules.nothing_here
except ImportError as e:
    print("ImportError:", e)
try:
    from modules.plain import nothing_here
except ImportError as e:
    print("ImportError:", e)
try:
    import modules.pre
except ValueError as e:
    print("ValueError:", e)
try:
    __import__("m" * 96)
except RuntimeError as e:
    print("RuntimeError:", e)
try:
    compile("1", "<test>", "bad")
except ValueError as e:
    print("ValueError:", e)
try:
    eval("1", 5)
except TypeError as e:
    print("TypeError:", e.args)

import sys
import usys
print(usys is sys)
print("builtins" in sys.modules)
