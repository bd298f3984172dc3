# Where lists, tuples, ranges and slices deliberately differ from CPython:
# the error texts, contiguous-only slice stores and tuple slices, repetition
# sizes, and sort keys computed afresh for every comparison.


def report(fn):
    try:
        print(fn())
    except Exception as e:
        print(e.__class__, e)


l = [1, 2, 3, 4]
t = (1, 2, 3, 4)
key = "a"
report(lambda: [1].index(2))
report(lambda: t.index(9))
report(lambda: [].pop())
report(lambda: [1][key])
report(lambda: t[key])
report(lambda: range(3)[key])
report(lambda: t[5])
report(lambda: t[::2])
report(lambda: t[::-1])
report(lambda: range(1, 2, 0))
report(lambda: l[::0])


def store_stepped():
    l[::2] = [8, 9]


def delete_stepped():
    del l[::-1]


report(store_stepped)
report(delete_stepped)
print(l)
report(lambda: [1, 2] * 2 ** 29)
report(lambda: (1, 2) * 2 ** 29)
report(lambda: "ab" * 2 ** 30)
calls = []


def counting(x):
    calls.append(x)
    return x


l = [3, 1, 2]
l.sort(key=counting)
print(l, calls)
