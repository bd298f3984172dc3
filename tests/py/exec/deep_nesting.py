# Comparing containers that contain themselves recurses without end; it
# stops with a RuntimeError (RecursionError is one) instead of running off
# the machine stack, and the interpreter carries on.
a, b = [0], [0]
a[0], b[0] = a, b
t1, t2 = ([],), ([],)
t1[0].append(t1)
t2[0].append(t2)
d1, d2 = {}, {}
d1[0], d2[0] = d1, d2
cases = [
    ("list ==", lambda: a == b),
    ("list !=", lambda: a != b),
    ("list <", lambda: a < b),
    ("tuple ==", lambda: t1 == t2),
    ("dict ==", lambda: d1 == d2),
    ("in", lambda: a in [b]),
    ("index", lambda: [b].index(a)),
]
for name, op in cases:
    try:
        op()
        print(name, "finished")
    except RuntimeError:
        print(name, "RuntimeError")
print(a == a, [[1]] == [[1]], [[1]] < [[2]])
