# Expressions: operators, comparisons, displays, comprehensions, calls,
# subscripts, assignment expressions, conditional expressions and literals.
x = a + b - c * d / e // f % g ** h @ m
x = -a + +b - ~c
x = a << 1 >> 2 & 3 | 4 ^ 5
x = not a and b or c
x = a if b else c if d else e
x = a < b <= c > d >= e == f != g
x = a in b not in c is d is not e
x = (a < b) < c
x = 2 ** -1, -2 ** 2, (-2) ** 2
x = 1 / 0 if a else 1 // 0
x = ()
x = (a,)
x = (a, b)
x = [a, b]
x = []
x = {}
x = {a: b, c: d}
x = {a, b}
x = {a}
x = [i for i in y]
x = [i for i in y if i if not i]
x = [i * j for i in y for j in z if i != j]
x = [[j for j in i] for i in y]
x = {i for i in y}
x = {k: v for k, v in y.items()}
x = (i for i in y)
x = sum(i for i in y)
x = f(a, b, *c, d=1, **e)
x = f(*a, *b, **c, **d)
x = f(a)(b)(c)
x = f(a=1, b=2)
x = obj.method(1).attr[2](3)
x = seq[0], seq[-1], seq[1:], seq[:1], seq[::], seq[1:2:3], seq[::-1]
x = seq[a, b], seq[a:b, c], seq[...], seq[:, 1]
x = seq[(yield_ := 1)]
x = ...
x = None, True, False
if (n := len(a)) > 10:
    pass
while (chunk := read()):
    pass
x = [y for i in z if (y := f(i))]
x = [y := 1, y ** 2]
x = f(a := 1)
x = [(a := i) for i in y]
x = 0, 1, -1, 47, -16, 48, -17, 1 << 40, 10 ** 30
x = 0x1f, 0X1F, 0o17, 0O17, 0b101, 0B101, 1_000_000, 0x_ff_ff
x = 1.5, .5, 5., 1e10, 1E-10, 1.5e+3, 1_0.5_0, 1j, 1.5j, 1e3J
x = "double", 'single', """triple""", '''triple''', "", ''
x = 'a' "b" '''c''' """d"""
x = b"bytes", b'', br"raw\d", rb'\d', b'\x00\xff\n'
x = r"raw\n", u"unicode", r'\'', '\\'
x = "\a\b\f\n\r\t\v\0\12\x41\u00e9\U0001F600"
x = 'café', "ü", '日本'
x = f"plain"
x = f"{a}"
x = f"{a!r} {b!s:>10} {c:08.3f} {d=}"
x = f'{a["key"]} {b[0]:x}' f"{{literal}}" "plain {not a field}"
x = f"{a + b * c} {f(1, 2)} {obj.attr}"
x = f"""triple {a}
spanning lines {b}"""
x = rf"raw {a}\d" + fr'{b}\n'
x = f"{x:{width}}"
x = f"{'nested quotes'}"
x = f"{a if b else c}"
x = f"{ {1: 2}[1] }"
x = (1 +
     2)
x = [1,
     2,
     ]
x = 1 + \
    2
x = {
    "key": "value",  # a comment
    "other": [1, 2, 3],
}
café = 1
naïve_名前 = café
LIMIT = const(5)
x = LIMIT + 1
y = errno.ENOENT
x = lambda: (yield)
x = a[1:2, ::3]
x = a.b.c.d
x = not not a
x = -(-a)
x = (a for b in c for d in e if f)
