# A diamond: the bases are searched depth first, left to right.

class Top:
    def name(self):
        return "Top"
    def shared(self):
        return "Top.shared"

class L(Top):
    pass

class R(Top):
    def shared(self):
        return "R.shared"
    def right(self):
        return "R.right"

class D(L, R):
    pass

d = D()
print(d.name())
print(d.right())
print(d.shared())
print(isinstance(d, Top), issubclass(D, R), issubclass(L, R))
