# A module file runs once, however often and in whatever form it is imported.
import modules.plain
print(modules.plain.VALUE, modules.plain.double(4))
print(modules.plain.__name__)
print(modules.plain.__file__.endswith("modules/plain.py"))
import modules.plain as again
print(again is modules.plain)
from modules.plain import VALUE, double
print(VALUE, double(VALUE))
from modules import plain
print(plain is again)
print(type(plain).__name__)
print(sorted(k for k in plain.__dict__ if not k.startswith("__")))

try:
    import modules.no_such_module
except ImportError:
    print("ImportError for a missing module")
try:
    import no_such_top_level_module
except ImportError:
    print("ImportError for a missing top-level module")
try:
    from modules.plain import no_such_name
except ImportError:
    print("ImportError for a missing name")

# Source wins over a precompiled file of the same name (modules/plain.qnb
# is ignored); a damaged precompiled file alone is refused.
try:
    import modules.pre
except (ImportError, ValueError):
    print("ImportError for a precompiled module")
