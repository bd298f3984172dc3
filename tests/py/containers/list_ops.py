# List methods, operators and subscripts, including operations of a list
# with itself.


def methods():
    l = [1, 2, 3]
    l.append(4)
    l.extend((5, 6))
    l.extend(range(7, 9))
    l.extend("ab")
    print(l)
    l.insert(0, "first")
    l.insert(-1, "before last")
    l.insert(100, "end")
    l.insert(-100, "start")
    print(l)
    print(l.pop(), l.pop(0), l.pop(-2), l)
    l.remove("first")
    print(l, l.index(3), l.index(3, 2), l.index(8, -4, -1), l.count(3), l.count("zz"))
    l.reverse()
    print(l)
    c = l.copy()
    c.append("copy only")
    print(l, c)
    l.clear()
    print(l, c.pop(), c[-1])
    for bad in (lambda: [].pop(), lambda: [1].pop(1), lambda: [1].pop(-2)):
        try:
            bad()
        except IndexError:
            print("IndexError")
    for bad in (lambda: [1].remove(2), lambda: [1, 2].index(2, 0, 1), lambda: [1].index(1, 1)):
        try:
            bad()
        except ValueError:
            print("ValueError")


def operators():
    a = [1, 2]
    b = a
    print(a + [3], a * 3, 3 * a, a * 0, a * -2, [] * 5, a * True)
    a += (3, 4)
    print(a, b, a is b)
    a *= 2
    print(a, a is b)
    a *= 0
    print(a, a is b)
    print([1, 2] == [1, 2], [1, 2] == [1, 2.0], [1, 2] != [1, 3], [1, 2] == (1, 2), [] == [])
    print([1, 2] < [1, 3], [1, 2] < [1, 2, 0], [1, 2, 0] < [1, 2], [2] > [1, 9], [1] <= [1], [] >= [0])
    print([[1, 2], [3]] < [[1, 2], [4]], ["a"] < ["b"])
    print(2 in [1, 2], 5 in [1, 2], 5 not in [1, 2], [1] in [[1], 2])
    print(list(), list([1, 2]), list((3,)), list("xy"), list(range(3)))
    if []:
        print("empty is true")
    if [0]:
        print("non-empty is true")
    for bad in (lambda: [1] + (2,), lambda: [1] < (1,), lambda: [1] * [2], lambda: [1] * 1.5, lambda: list(5)):
        try:
            bad()
        except TypeError:
            print("TypeError")


def subscripts():
    l = [10, 20, 30, 40]
    print(l[0], l[-1], l[True], l[1:3], l[::-1], l[::2], l[-100:100])
    l[0] = "a"
    l[-1] = "z"
    print(l)
    del l[1]
    print(l)
    l[1:1] = [5, 6, 7]
    print(l)
    l[1:4] = ()
    print(l)
    l[:] = (1, 2, 3)
    del l[:1]
    print(l)
    del l[5:]
    del l[:]
    print(l)
    for bad in (lambda: l[0], lambda: [1][1], lambda: [1][-2]):
        try:
            bad()
        except IndexError:
            print("IndexError")
    try:
        key = "a"
        [1][key]
    except TypeError:
        print("TypeError")


def with_itself():
    l = [1, 2, 3]
    l[1:1] = l
    print(l)
    l = [1, 2, 3, 4]
    l[0:3] = l
    print(l)
    l = [1, 2]
    l[:] = l
    print(l)
    l.extend(l)
    print(l)
    l += l
    print(l)
    print(l + l, l == l, l.count(l), l in l)


methods()
operators()
subscripts()
with_itself()
