# Int and list subclasses met by the fast paths of the built-in types, and
# orderings that only the right operand defines.


class MyInt(int):
    pass


class MyList(list):
    pass


class Lt:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        return self.v < o.v

    def __repr__(self):
        return "Lt(%d)" % self.v


def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("E", type(e).__name__)


# An int on the left of an ordering with an int subclass on the right, with
# values in and beyond the small range.
for a, b in ((942, -14), (942, -1419118391), (2**40, -2**35), (-5, 2**64), (7, 7)):
    show(lambda: (a < MyInt(b), a > MyInt(b), a <= MyInt(b), a >= MyInt(b)))
show(lambda: sorted([MyInt(-2), 140737488355328, MyInt(140737488355329), 3]))
show(lambda: max(5, MyInt(2**31), -1))

# A class with only __lt__ serves `>` and max() through the mirrored operator.
show(lambda: (Lt(1) > Lt(2), Lt(3) > Lt(2)))
show(lambda: max([Lt(4), Lt(9), Lt(0)]))
show(lambda: Lt(1) <= Lt(2))
show(lambda: 5 < Lt(3))

# Methods and formatting of an int subclass instance.
show(lambda: round(MyInt(-51), -2))
show(lambda: round(MyInt(-1), -2))
show(lambda: MyInt(0).to_bytes(9, "little"))
show(lambda: MyInt(2**40).bit_length())
show(lambda: (f"{MyInt(566):#x}", "{:>8b}".format(MyInt(5)), "{:,}".format(MyInt(-300))))

# A list subclass extended with itself, and in-place addition keeping the class.
m = MyList([5, 4, 2**31])
m.extend(m)
print(m)
m += [1]
m += m
print(type(m).__name__, len(m))

# `*=` and `|=` change a native-based instance in place and keep it of its
# class; a class of its own with only __mul__ still gets a new object.
class AppList(list):
    def append(self, x):
        super().append(("w", x))


class MySet(set):
    pass


class M:
    def __init__(self, v):
        self.v = v

    def __mul__(self, o):
        return M(self.v * o)

    def __repr__(self):
        return "M(%d)" % self.v


a = AppList([1])
a *= 2
a.append(3)
print(type(a).__name__, a)
b = MyList([1, 2])
c = b
b *= 2
print(b is c, type(b).__name__, b)
t = MySet([1])
u = t
t |= {2}
print(t is u, type(t).__name__, sorted(t))
m = M(3)
m *= 4
print(m)
i = MyInt(5)
i *= 3
print(type(i).__name__, i)
