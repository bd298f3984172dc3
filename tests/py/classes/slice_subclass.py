# slice cannot be subclassed: the class statement itself fails.
try:

    class S(slice):
        pass

    print("created", S(1))
except NotImplementedError as e:
    print("NotImplementedError:", e)
try:
    type("T", (slice,), {})
except NotImplementedError as e:
    print("NotImplementedError:", e)
print(slice(1, 2), isinstance(slice(3), slice))
