# Keys whose comparison or printing empties the container being worked on:
# lookups, printing, equality and subset tests carry on with the table as it
# is left.
class Evil:
    def __init__(self, target, h):
        self.target = target
        self.h = h
    def __hash__(self):
        return self.h
    def __eq__(self, other):
        self.target.clear()
        return False
    def __repr__(self):
        self.target.clear()
        return "Evil"

d = {}
for k in range(8):
    d[Evil(d, 1)] = k
print(len(d) <= 8)
try:
    print(Evil(d, 1) in d)
except RuntimeError:
    print("RuntimeError")
d = {}
d[Evil(d, 1)] = 1
d[2] = 2
s = repr(d)
print(len(d))
a = {}
b = {}
a[1] = Evil(b, 5)
b[1] = 3
for k in range(20):
    b[k + 100] = k
    a[k + 100] = k
print(a == b, len(b))
s = set()
for k in range(6):
    s.add(Evil(s, 7))
print(len(s) <= 6)
t = {Evil(s, 7)}
print(t <= s, len(s))
