# The key function is called afresh for every comparison: the calls, their
# number and their order are part of the sort's behaviour.  A key that
# raises in the middle leaves the list with the same items, and its
# exception carries the key function's line.

log = []


def key(v):
    log.append(v)
    return v % 10


for reverse in (False, True):
    l = [31, 4, 15, 92, 65, 35, 89, 79, 32, 38, 46, 26, 43, 38, 32, 79, 50, 28, 84, 19]
    log.clear()
    l.sort(key=key, reverse=reverse)
    print(l)
    print(len(log), log)

calls = [0]


def failing(v):
    calls[0] += 1
    if calls[0] == 40:
        raise ValueError("key failed at %d" % v)
    return v


l = list(range(30, 0, -1))
try:
    l.sort(key=failing)
except ValueError as e:
    print(e)
print(sorted(l) == list(range(1, 31)))

# A comparison that raises leaves the list whole too.
class Odd:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        if self.v == 7:
            raise RuntimeError("no order for 7")
        return self.v < other.v


objs = [Odd(v) for v in (3, 9, 7, 1, 4, 8, 2, 6, 5, 10, 11, 12, 13, 14)]
try:
    objs.sort()
except RuntimeError as e:
    print(e)
print(sorted(o.v for o in objs))

# A method looked up on its type checks every item it is given.
try:
    sorted(["b", "A", 3, "c"], key=str.lower)
except TypeError as e:
    print("TypeError:", e)

# The traceback of an exception raised inside a key names the key's line,
# also when the key is called again after an earlier call raised.
import traceback

for attempt in range(2):
    try:
        l.sort(key=lambda v: 1 // (v - 17))
    except ZeroDivisionError as e:
        print("".join(traceback.format_exception(e)))
l.sort(key=lambda v: 1 // (v - 17))
