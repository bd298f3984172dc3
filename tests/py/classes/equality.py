# __eq__ and __hash__ rules.

class Plain:
    pass


p, q = Plain(), Plain()
print(p == p, p == q, p != q, p is p)
s = {p, q}
d = {p: 1}


class EqOnly:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return isinstance(other, EqOnly) and self.v == other.v


print(EqOnly(1) == EqOnly(1), EqOnly(1) == EqOnly(2), EqOnly(1) != EqOnly(1))
try:
    {EqOnly(1)}
except TypeError as e:
    print("TypeError", e)


class Hashed(EqOnly):
    def __hash__(self):
        return self.v


h = {Hashed(3): "three"}
print(type(h).__name__)


class NoHash:
    __hash__ = None


try:
    {NoHash()}
except TypeError as e:
    print("TypeError", e)


class Ne:
    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return "custom ne"


print(Ne() == 1, Ne() != 1)


# __eq__ is asked even for the object itself.
class Never:
    def __eq__(self, other):
        return False


n = Never()
print(n == n)
