# Where dictionaries deliberately differ from the common dialect: the left
# operand alone decides equality with an ordered dict, error texts, lookups
# of unhashable keys, and read-only dictionaries of built-in types.
from collections import OrderedDict

od = OrderedDict([(1, 1), (2, 2)])
pd = {2: 2, 1: 1}
print(od == pd, pd == od, od != pd, pd != od)

try:
    {}.popitem()
except KeyError as e:
    print("KeyError", e.args)
try:
    dict(["abc"])
except ValueError as e:
    print("ValueError", e.args)
try:
    set().pop()
except KeyError as e:
    print("KeyError", e.args)

table = int.__dict__
for change in ("store", "delete", "clear", "update"):
    try:
        if change == "store":
            table["x"] = 1
        elif change == "delete":
            del table["to_bytes"]
        elif change == "clear":
            table.clear()
        else:
            table.update(x=1)
    except TypeError as e:
        print("TypeError", change, e.args)
print("to_bytes" in table)
