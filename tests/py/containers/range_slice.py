# Slicing lists, tuples, ranges and strings over a grid of bounds and steps,
# and slice objects themselves.

BOUNDS = [None, -7, -5, -2, -1, 0, 1, 2, 4, 5, 7]
STEPS = [None, -3, -2, -1, 1, 2, 3]


def lengths():
    return [[], [0], [0, 1], [0, 1, 2], [0, 1, 2, 3, 4]]


def slice_table():
    for items in lengths():
        t = tuple(items)
        r = range(10, 10 + 2 * len_of(items), 2)
        s = "abcde"[: len_of(items)]
        for start in BOUNDS:
            for stop in BOUNDS:
                for step in STEPS:
                    line = [items[start:stop:step], r[start:stop:step], slice(start, stop, step).indices(len_of(items))]
                    if step is None or step == 1:
                        line.append(t[start:stop:step])
                        line.append(s[start:stop:step])
                        stored = list(items)
                        stored[start:stop:step] = [8, 9]
                        deleted = list(items)
                        del deleted[start:stop:step]
                        line.append(stored)
                        line.append(deleted)
                    print(start, stop, step, line)


def len_of(items):
    n = 0
    for _ in items:
        n += 1
    return n


def slice_objects():
    print(slice(3), slice(1, 2), slice(1, 2, 3), slice("a", None, [1]))
    s = slice(1, 10, 2)
    print(s.start, s.stop, s.step)
    print(slice(None, None, -1).indices(0), slice(-100, 100).indices(3))
    try:
        slice(None, None, 0).indices(3)
    except ValueError:
        print("ValueError")
    try:
        [1, 2][::0]
    except ValueError:
        print("ValueError")


def ranges():
    for args in [(5,), (0, 10, 3), (10, 0, -3), (3, 3), (3, -3), (-3, 3, -1), (2, 20, 7)]:
        r = range(*args)
        print(r, list(r), r.start, r.stop, r.step, r[::-1], r[1:], r[::2])
        if list(r):
            print(r[0], r[-1])
    print(range(5)[::-1], range(0, 10, 3) == range(0, 12, 3), range(0) == range(5, 2), range(3) == [0, 1, 2])
    print(3 in range(0, 10, 3), 4 in range(0, 10, 3), -3 in range(0, 10, 3), 9.0 in range(0, 10, 3))
    print(not range(0), not range(1))
    for i in range(2, -6, -2):
        print(i)
    try:
        range(1, 2, 0)
    except ValueError:
        print("ValueError")
    try:
        range(3)[3]
    except IndexError:
        print("IndexError")


slice_table()
slice_objects()
ranges()
