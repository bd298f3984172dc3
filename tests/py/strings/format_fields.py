from collections import namedtuple

# A tuple subclass supplies the positional arguments of % as a tuple does.
Point = namedtuple("Point", "x y")


class Pair(tuple):
    pass


print("%d-%d" % Point(1, 2), "%s/%s" % Pair(("a", "b")), "%r" % (Pair((1,)),))

# Field attributes reach the value's attributes, the number ones included.
print("{0.real} {0.imag} {1.real} {1.imag} {2.imag} {3.real}".format(7, 2.5, 3j, True))
print("{p.x}{p.y} {0[1]}".format("xy", p=Point(4, 5)), (5).real, (-2).imag, (1.5).imag)

# Any character fills a field, ASCII or not.
for template, value in [("{:é^11}", "x"), ("{:€<6}|", 1.5), ("{:é>8,}", 12345), ("{:é=+9}", -12),
                        ("{:ü^7}", "abc"), ("{:☃>4}", 7), ("{:é<3c}", 65), ("{:é^5}", ""),
                        ("{:*^9}", "mid"), ("{:0>6}", "ab")]:
    print(repr(template.format(value)))
print(repr(f"{'x':é^5}"), repr("{:é>{w}}".format(3, w=4)))

# A separator belongs to numbers only.
for template in ("{:,}", "{:_}", "{:,s}", "{:>5,}", "{:_<4}"):
    try:
        print(repr(template.format("x")))
    except ValueError as e:
        print("ValueError", e)
