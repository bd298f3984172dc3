# An instance's __dict__ is a read-only snapshot; a class's cannot be
# changed through it either.

class S:
    def __init__(self):
        self.a = 1


s = S()
snap = s.__dict__
s.b = 2
print("b" in snap, "b" in s.__dict__, snap["a"])
for target in (snap, S.__dict__):
    try:
        target["c"] = 3
        print("stored")
    except TypeError:
        print("TypeError")
s.a = 5
print(snap["a"], s.__dict__["a"])
