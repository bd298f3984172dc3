# A dictionary that grows, shrinks or is cleared while it is iterated
# stops the iteration with RuntimeError; values may change freely.
def attempt(name, change):
    d = {i: i for i in range(4)}
    try:
        for k in d:
            change(d, k)
        print(name, "completed", len(d))
    except RuntimeError as e:
        print(name, "RuntimeError", e.args)

def grow(d, k):
    d[k + 100] = 0

def replace(d, k):
    d[k] = -k

attempt("grow", grow)
attempt("grow a lot", lambda d, k: d.update((j, j) for j in range(10, 60)))
attempt("shrink", lambda d, k: d.pop(k))
attempt("clear", lambda d, k: d.clear())
attempt("replace", replace)

d = {1: 1, 2: 2}
it = iter(d.items())
next(it)
d[3] = 3
try:
    next(it)
except RuntimeError:
    print("RuntimeError items")

s = {1, 2, 3}
s |= s
print(sorted(s))
s &= s
print(sorted(s))
s ^= s
print(sorted(s))
s = {1, 2, 3}
s -= s
print(sorted(s))
d = {1: 2}
d.update(d)
d |= d
print(d)
