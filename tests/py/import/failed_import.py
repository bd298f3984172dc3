# A module that raises while it runs is not kept: importing it again runs
# it again.
for attempt in range(2):
    try:
        import modules.broken
    except ValueError as e:
        print("ValueError", e)
import modules
print(hasattr(modules, "broken"))
import sys
print("modules.broken" in sys.modules, "modules" in sys.modules)

