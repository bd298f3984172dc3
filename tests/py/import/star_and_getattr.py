# from m import * copies the public names; a module's __getattr__ supplies
# names it does not have.
from modules.star import *
print(a, b, c())
try:
    _hidden
except NameError:
    print("_hidden is not copied")

import modules.lazy as lazy
print(lazy.EAGER, lazy.magic)
from modules.lazy import magic
print(magic)
print(getattr(lazy, "absent", "default"))
try:
    from modules.lazy import absent
except ImportError:
    print("ImportError when __getattr__ raises AttributeError")
