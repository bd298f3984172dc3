# Packages with and without initialisation code, and a module beside a
# directory of the same name.
import modules.pkg.sub.leaf
print(modules.pkg.PKG, modules.pkg.sub.leaf.NAME)
print(modules.pkg.__name__, modules.pkg.sub.__name__, modules.pkg.sub.leaf.__name__)
print(hasattr(modules.pkg, "__path__"), hasattr(modules.pkg.sub.leaf, "__path__"))

top = __import__("modules.pkg.sub.leaf")
print(top is modules)
last = __import__("modules.pkg.sub.leaf", None, None, ["NAME"])
print(last is modules.pkg.sub.leaf)
from modules.pkg.sub import leaf
print(leaf is modules.pkg.sub.leaf)
import modules.pkg.sub.leaf as leaf2
print(leaf2 is leaf)

# A directory without __init__.py is a package with nothing in it.
import modules.nsdir
print(hasattr(modules.nsdir, "__path__"))
from modules.nsdir import part
print(part.PART)
print(modules.nsdir.part is part)

# With both.py and a both/ directory without __init__.py, the file wins.
import modules.both
print(modules.both.WHICH)
print(hasattr(modules.both, "__path__"))
