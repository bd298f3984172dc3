# Classes derived from list and dict.

class Bag(list):
    def total(self):
        t = 0
        for v in self:
            t += v
        return t


b = Bag([1, 2, 3])
b.append(4)
print(b, b[0], b[-1], b.total(), isinstance(b, list), 3 in b, b == [1, 2, 3, 4])
b[0] = 10
print(b.total(), b[1:3])


class Empty(list):
    def __init__(self):
        self.note = "no super call"


e = Empty()
e.append(1)
print(e, e.note)

Dict = type({})


class Registry(Dict):
    def register(self, name):
        self[name] = True


r = Registry()
r.register("x")
r["y"] = 2
print(r["x"], r["y"], "x" in r, "z" in r, isinstance(r, Dict))
