# A lookup hashes its key before anything else, and asks equality only of
# keys whose hashes match, as storing does.
for lookup in (lambda d: d[[]], lambda d: d.get([]), lambda d: [] in d,
               lambda d: d.setdefault([], 0)):
    for d in ({}, {"a": 1}, {1: 2}):
        try:
            lookup(d)
            print("no error")
        except TypeError as e:
            print("TypeError", e)
for s in (set(), {"a"}, {1}):
    try:
        print([] in s)
    except TypeError as e:
        print("TypeError", e)


class Key(str):
    # Equal to everything, but hashed by length: keys of different lengths
    # are different keys.
    def __hash__(self):
        return len(str(self))

    def __eq__(self, other):
        return True


d = {Key("a"): 1, Key("bb"): 2}
print(len(d), Key("ccc") in d, Key("x") in d, d[Key("z")], d[Key("zz")])
d[Key("yy")] = 3
print(len(d), sorted(d.values()))
s = {Key("a"), Key("bb"), Key("c")}
print(len(s), Key("ccc") in s, Key("q") in s)


class Ident:
    def __init__(self, h):
        self.h = h
        self.compared = 0

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        self.compared += 1
        return isinstance(other, Ident) and self.h == other.h


# Many keys in one table: an absent key never compares with a key of
# another hash.
keys = [Ident(i) for i in range(40)]
table = dict.fromkeys(keys)
probe = Ident(1000)
print(probe in table, probe.compared)
