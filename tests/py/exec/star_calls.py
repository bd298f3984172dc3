# Calls with * and ** arguments whose sizes are not what they claim, and
# arguments that change while the call array is being built.  (CPython
# turns a huge length hint into MemoryError, hence the .exp file.)

def f(*a, **k):
    return a, sorted(k.items())


class Claims:
    # __len__ is only a hint for the call; the items come from iteration.
    def __init__(self, n, items):
        self.n = n
        self.items = items

    def __len__(self):
        return self.n

    def __iter__(self):
        return iter(self.items)


# A claim beyond the small-int range is no length at all: len() refuses it.
for claimed in (0, 1, 3, 2**30 - 1, 2**31, 2**62):
    try:
        print(claimed, f(*Claims(claimed, range(40)), x=1) == (tuple(range(40)), [('x', 1)]))
    except OverflowError:
        print(claimed, "OverflowError")
print(f(1, *Claims(2**30 - 1, "ab"), 2, *Claims(0, [3, 4]), y=5))

# A generator that grows a list passed later in the same call.
lst = [1, 2]


def grow():
    yield "g"
    lst.extend(range(10))


print(f(*grow(), *lst))


# A mapping that is not a dict: keys() and item lookups, one of which changes
# the mapping.
class Mapping:
    def __init__(self):
        self.d = {'x': 1, 'y': 2}

    def keys(self):
        return list(self.d)

    def __getitem__(self, key):
        self.d['extra%d' % len(self.d)] = 0
        return self.d[key] * 10


print(f(**Mapping()))
print(f(*[1, 2], **{'a': 1}, **Mapping()))


def keys_gen():
    yield 'p'
    yield 'q'


class GenKeys:
    def keys(self):
        return keys_gen()

    def __getitem__(self, key):
        return key.upper()


print(f(**GenKeys()))
print(f(*range(3), **{'x': 1}))
