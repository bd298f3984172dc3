# Format specs, the % operator and f-strings through the formatter's paths:
# results short enough for its stack buffer and results that outgrow it.

# Floats are exact binary fractions, so that single precision prints them
# as double precision does.
values = [0, 7, -7, 255, -4096, 1234567, 2**30 - 1, -2**30, 2**31, -2**63, 2**64 + 5, True, 3.25, -0.5, 0.125]
specs = ["", "5", "<6", ">6", "^7", "=+8", "*^9", "0>5", "+", " ", "-", "08", "010,", "_", ",", "x", "#x", "X",
         "#o", "o", "b", "#b", "e", ".2f", "+.1f", "10.3g", "%", ".0%", "n", "c"]
for v in values:
    row = []
    for spec in specs:
        if spec in ("c", ".2f", "+.1f", "10.3g", "%", ".0%", "e") and not -2**20 < v < 2**20:
            continue
        if spec == "c" and (isinstance(v, float) or not 0 <= v < 0x110000):
            continue
        if isinstance(v, float) and spec in ("x", "#x", "X", "#o", "o", "b", "#b", "c", "_", "n", "010,", ","):
            continue
        if spec == "" and v is True:
            continue
        try:
            row.append(("{:" + spec + "}").format(v) + "|" + f"{v:{spec}}")
        except ValueError as e:
            row.append("VE:" + spec)
    print(repr(v), row)

for s in ["", "ab", "abc", "abcdefgh"]:
    print(["{:{}}".format(s, w) for w in (0, 1, 5)], "{:>6}|{:<6}|{:^6}|{:*^7}|{:.2}|{:>7.1}".format(s, s, s, s, s, s))
print("{0}{1}{0}".format("ab", 3), "{a}-{b!r}-{a!s:>4}".format(a="x", b="y"), "{:{w}.{p}f}".format(3.14159, w=9, p=3))
print("{{}} {{{}}} {}".format(1, 2), "{!r:^9}".format("q"), "{}".format(None), "{}{}".format([1, "a"], (2,)))

# The % operator with single values, tuples, dicts and every conversion.
print("%5d|%-6s|%04x|%o|%#o|%#x|%X|%+d|% d|%e|%.3f|%g|%c|%c|%r|%%" % (
    42, "ab", 255, 8, 8, 255, 255, 5, 5, 12345.678, 2.0 / 3, 1e-7, 65, "z", "q"))
print("%s and %r" % ("x", "y"), "%s" % (1,), "%s" % [1, 2], "%(a)s:%(b)05.1f" % {"a": "k", "b": 2.25}, "%d%%" % 50)
print("%-8.3s|%8.2s|%.0s|%*d|%-*d|%.*f" % ("abcdef", "xyz", "gone", 6, 42, 5, 7, 2, 3.14159))
print("%s|%.1s|%s" % ("\u00e9", "\u20ac\u00e9", "\U0001f600"), "%d %i %u" % (3.9, -2.5, 7), "%x" % -255, "%c" % 0xe9)

# Results longer than the formatter's stack buffer, and fields wider than it.
long_items = tuple(range(60))
print(len("%d," * 60 % long_items), ("%d," * 60 % long_items)[-20:])
print(len("{:>300}".format("x")), "{:*^401}".format("mid").count("*"), len("%300s|%-250d|" % ("a", 5)))
print(len("".join("{}-".format(i) * 3 for i in range(100))), "{:,}".format(10**40), "%s" % ("y" * 500)[-3:])
print(len(f"{'z' * 250}{12345:>100}"), f"{'a':>3}{'b':^5}{3.5:+.2f}{255:#x}{-42:+5}{7:03}", f"{'x' * 3!r}")

# Errors, with the texts where CPython's agree.
cases = [
    lambda: "%d %d" % (1,),
    lambda: "%d" % (1, 2),
    lambda: "%y" % 1,
    lambda: "abc%" % (),
    lambda: "%(a)s" % (1,),
    lambda: "%(a" % {"a": 1},
    lambda: "%(zz)s" % {"a": 1},
    lambda: "%c" % "ab",
    lambda: "%d" % "s",
    lambda: "{0}{}".format(1, 2),
    lambda: "{}{0}".format(1, 2),
    lambda: "{2}".format(1),
    lambda: "{x}".format(y=1),
    lambda: "{".format(1),
    lambda: "}".format(1),
    lambda: "{!x}".format(1),
    lambda: "{:s}".format(1),
    lambda: "{:d}".format("a"),
    lambda: "{:=5}".format("a"),
    lambda: "{:+s}".format("a"),
    lambda: "{:+c}".format(65),
    lambda: "{:5q}".format(1),
]
for case in cases:
    try:
        print("no error", case())
    except (TypeError, ValueError, KeyError, IndexError) as e:
        text = str(e)
        same = text in ("incomplete format", "unsupported format character 'y' (0x79) at index 1",
                        "incomplete format key", "'=' alignment not allowed in string format specifier")
        print(type(e).__name__, text if same else "")
