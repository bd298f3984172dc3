# sys.path is searched in order, and a program may change it.
import sys

sys.path.append("modules/rel")
import b
print(b.B, b.__name__, "b" in sys.modules)

sys.path = ["modules/pkg", "modules"]
print(sys.path)
import sub.leaf
print(sub.leaf.NAME, sub.__name__, sub.leaf.__name__)
import plain
print(plain.VALUE)
try:
    import star_not_here
except ImportError:
    print("ImportError")
