# list.sort: keys, direction, and code run by the sort that changes the list
# or raises.


def orders():
    seed = 12345
    for n in (0, 1, 2, 3, 10, 57):
        l = []
        for _ in range(n):
            seed = (seed * 1103515245 + 12345) % 2147483648
            l.append(seed % 41 - 20)
        a = list(l)
        a.sort()
        b = list(l)
        b.sort(reverse=True)
        c = list(l)
        c.sort(key=lambda x: -x)
        d = list(l)
        d.sort(key=lambda x: x % 7 * 100 + x, reverse=True)
        print(a, b, c, d)
    words = ["pear", "Apple", "fig", "banana"]
    words.sort()
    print(words)
    words.sort(key=lambda w: w.lower())
    print(words)
    pairs = [(2, "b"), (1, "z"), (2, "a"), (1, "a")]
    pairs.sort()
    print(pairs)
    # Text by code point, prefixes first; tuples of ints, prefixes first,
    # and tuples whose first difference is not an int.
    texts = ["b" * 300, "ab", "a", "", "\u00e9t\u00e9", "\U0001f600", "z\u00e9", "abc", "b" * 299, "A"]
    texts.sort()
    print([(t[:3], len(t)) for t in texts])
    tuples = [(1, 2, 3), (1, 2), (1,), (), (0, 9), (1, 2, -1), (1, 2.5), (1, 2, "x"), (1, "a"), (1, (0,))]
    try:
        tuples.sort()
    except TypeError:
        print("TypeError")
    tuples = [t for t in tuples if len(t) < 2 or not isinstance(t[1], (str, tuple))]
    tuples = [t for t in tuples if len(t) < 3 or isinstance(t[2], int)]
    tuples.sort()
    print(tuples)
    floats = [2.5, -1, 3, 0.5, True]
    floats.sort()
    print(floats)
    presorted = list(range(500))
    presorted.sort(reverse=True)
    print(presorted[:3], presorted[-3:])


def changes_during_sort():
    l = [5, 3, 4, 1, 2]
    seen = []

    def looking(x):
        seen.append(list(l))
        return x

    l.sort(key=looking)
    print(l, seen[0])

    def appending(x):
        l.append(99)
        return x

    try:
        l.sort(key=appending)
    except ValueError as e:
        print("ValueError", e)
    print(l)

    def clearing(x):
        l.clear()
        return x

    l = [5, 3, 4, 1, 2]
    try:
        l.sort(key=clearing)
    except ValueError as e:
        print("ValueError", e)
    print(l)


def errors():
    l = [3, 1, "x", 2]
    try:
        l.sort()
    except TypeError:
        print("TypeError")
    l.remove("x")
    l.sort()
    print(l)

    def failing(x):
        if x == 2:
            raise KeyError(x)
        return x

    try:
        l.sort(key=failing, reverse=True)
    except KeyError as e:
        print("KeyError", e)
    l.sort()
    print(l)
    try:
        l.sort(None)
    except TypeError:
        print("TypeError")


orders()
changes_during_sort()
errors()

# Ordered, reversed and constant input sort as quickly as any other; each
# of these would take many seconds with a last-item pivot.
big = list(range(30000))
big.sort()
print(big[:3], big[-3:])
print(sorted(big, reverse=True)[:3])
same = [7] * 30000
same.sort()
print(len(same), same[0])
down = list(range(30000, 0, -1))
down.sort()
print(down[:3])
