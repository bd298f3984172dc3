# Sorting with every kind of key function: each kind may take another way
# into the call (a built-in, a plain function, a closure, defaults, a
# parameter captured by an inner function, a bound method, a type), and the
# sort must see the same keys and the same errors whichever it takes.

data = [5, -3, 12, 0, 7, -3, 2**31, -(2**63), 9, 1]


def plain(v):
    return -v


def with_default(v, scale=2):
    return v * scale


def star(*args):
    return -args[0]


def captured(v):
    # v is captured by the inner function, so it lives in a cell.
    return (lambda: v % 5)()


def make_closure(offset):
    return lambda v: abs(v - offset)


class Keys:
    def __init__(self, mod):
        self.mod = mod

    def key(self, v):
        return v % self.mod


for name, key in [
    ("plain", plain),
    ("lambda", lambda v: (v % 3, v)),
    ("default", with_default),
    ("star", star),
    ("captured", captured),
    ("closure", make_closure(4)),
    ("method", Keys(4).key),
    ("builtin", abs),
    ("type", str),
]:
    a = sorted(data, key=key)
    b = sorted(data, key=key, reverse=True)
    # Only the order of keys is certain where keys are equal.
    print(name, [key(v) for v in a], [key(v) for v in b])

words = ["pear", "Fig", "apple", "kiwi", "Banana", "fig", ""]
print(sorted(words, key=len), sorted(words, key=str.lower))


# A key that sorts another list with the same key, and a key that is
# called again while its own frame is in use.
def nested(v):
    inner = [3, 1, 2]
    inner.sort(key=nested_inner)
    return v * inner[0]


def nested_inner(v):
    return -v


print(sorted([4, 2, 9, 1], key=nested))


def recursive(v):
    return v if v < 10 else recursive(v // 10)


print(sorted([512, 7, 93, 40, 1000], key=recursive))

# A generator function as a key yields generators, which do not compare.
def gen_key(v):
    yield v


try:
    sorted([2, 1], key=gen_key)
except TypeError:
    print("TypeError from generator keys")

# Keys of mixed small and large ints, floats and their edge values.
mixed = [2**31, 2**31 - 1, -(2**31), 2**63, -(2**63), 0, -0.0, 0.5, -1, 1.5, 2**62, True]
print(sorted(mixed, key=lambda v: v))
print(sorted(mixed, key=lambda v: -v))

# min and max call their key once per item, through the same ways in.
for name, key in [("plain", plain), ("closure", make_closure(4)), ("builtin", abs), ("default", with_default)]:
    print(name, min(data, key=key), max(data, key=key), min(3, -7, 5, key=key), max(iter(data), key=key))


def gen_items():
    # The items come from a generator that calls the key function itself.
    for v in data:
        plain(v)
        yield v


print(min(gen_items(), key=plain), max(gen_items(), key=lambda v: v % 7), min([], key=plain, default="empty"))
try:
    max(data, key=lambda v: 1 // (v - 7))
except ZeroDivisionError as e:
    print("ZeroDivisionError")


# A bound method as key sees its own object on every call.
class Tally:
    def __init__(self):
        self.seen = []

    def key(self, v):
        self.seen.append(v)
        return -v


t = Tally()
print(max(data, key=t.key), min(data, key=t.key), sorted(t.seen))
print(sorted(words, key=str.upper), min(words, key=str.lower), sorted("Hello World".split(), key=str.lower))

# While it is sorted the list looks empty, also to slices of it.
being_sorted = [3, 1, 2, 5, 4]
views = []
being_sorted.sort(key=lambda v: views.append((being_sorted[:], being_sorted[::-1], being_sorted[1:])) or v)
print(being_sorted, views[0])

# sorted() of a list, a tuple, a list being sorted and other iterables.
print(sorted((3, 1, 2)), sorted([]), sorted(()), sorted(range(5, 0, -1)), sorted("cab"), sorted({3: 0, 1: 0}))
inner = []
outer_list = [2, 1]
outer_list.sort(key=lambda v: inner.append(sorted(outer_list)) or v)
print(inner)
