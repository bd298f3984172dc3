# Membership in lists: by equality, whatever the kinds of the items, and
# while an item's __eq__ changes the list being searched.
big = 2**40
items = [1, -3, "txt", "".join(["bu", "ilt"]), 2.5, big, (1, 2), [3], None, True, -0.0]
for probe in [1, 1.0, True, -3, 4, "txt", "built", "nope", 2.5, 2**40, 2**40 + 1, (1, 2), [3], None,
              False, 0.0, 1073741823, -1073741824]:
    print(repr(probe), probe in items, probe not in items)
print([] in [[]], 1 in [], [1] in [[1.0]])


class Shrinks:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        # Empties the list it is in on the first comparison.
        self.target.clear()
        return False


l = [7, 8, 9]
l.insert(0, Shrinks(l))
print(9 in l, l)


class Always:
    def __eq__(self, other):
        return True


print(Always() in [1], 5 in [Always()], "x" in [1, 2, Always()])
