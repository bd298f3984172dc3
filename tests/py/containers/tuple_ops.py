# Tuples: construction, printing, operators, subscripts and methods.


def construction():
    print(tuple(), tuple([1, 2]), tuple("abc"), tuple(range(12)), tuple(x * 2 for x in (1, 2, 3)))
    t = (1, 2)
    print(tuple(t) is t, (1,), (), ((),), ([],), (1, (2, (3,))))


def operators():
    t = (1, 2)
    u = t
    print(t + (3,), () + (), t * 3, 2 * t, t * 0, t * -1, t * True)
    t += (3,)
    print(t, u, t is u)
    t *= 2
    print(t)
    print((1, 2) == (1, 2), (1, 2) == (1, 2.0), (1, 2) == [1, 2], (1,) != (1,), (1, 2) < (1, 3), (1, 2) < (1, 2, 0))
    print((2,) > (1, 9), (1, 2) <= (1, 2), () >= (0,), ("a", 1) < ("a", 2), 2 in t, 9 in t, 9 not in t)
    for bad in (lambda: (1,) + [2], lambda: (1,) < [1], lambda: (1,) * (2,), lambda: tuple(1)):
        try:
            bad()
        except TypeError:
            print("TypeError")


def subscripts():
    t = (10, 20, 30, 40)
    print(t[0], t[-1], t[False], t[1:3], t[:], t[-100:100], t[3:1], t[2:])
    for bad in (lambda: t[4], lambda: t[-5]):
        try:
            bad()
        except IndexError:
            print("IndexError")
    print(t.index(30), t.index(40, 1), t.index(20, -3, -1), t.count(10), (1, 1, 2).count(1))
    try:
        t.index(99)
    except ValueError:
        print("ValueError")
    a, b, *rest = t
    print(a, b, rest)
    for x in t:
        print(x)


construction()
operators()
subscripts()
