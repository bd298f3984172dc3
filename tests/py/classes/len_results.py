# What a class's __len__ returns must be a count: an int, not negative and
# not beyond what a length can be.  Everything that sizes its work from
# len() relies on it.


class Sized:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __iter__(self):
        return iter([1, 2])


for n in (-1, -2**70, 2**70, "3", 2.0):
    ops = [("len", len), ("bool", bool), ("bytes", bytes)]
    for name, op in ops if isinstance(n, int) else ops[:2]:
        try:
            op(Sized(n))
            print(name, repr(n), "accepted")
        except (ValueError, TypeError, OverflowError) as e:
            print(name, repr(n), type(e).__name__)
print(len(Sized(0)), len(Sized(5)), len(Sized(True)), bool(Sized(0)), bool(Sized(7)), list(Sized(9)))
