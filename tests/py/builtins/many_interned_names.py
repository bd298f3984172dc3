# Thousands of names interned at run time, more than the text index holds:
# the first ones are still found by every path that looks a text up.
class Holder:
    pass


h = Holder()
for i in range(2200):
    setattr(h, "name_%d" % i, i)
print(getattr(h, "name_0"), h.name_0, getattr(h, "name_" + str(2199)), len(h.__dict__))
print(eval("h.name_0 + h.name_1"), hasattr(h, "na" + "me_0"), "name_0" in dir(h))
exec("name_7 = h.name_7")
print(globals()["name_" + "7"], name_7)
table = {"key_%d" % i: i for i in range(3000)}
print(table["key_0"], table["key_" + "2999"], ("key_%d" % 1) in table)
for i in range(3000):
    setattr(h, "other_%d" % i, -i)
print(h.name_0, h.other_0, h.other_2999, getattr(h, "name_1"), sorted(h.__dict__)[:2])
built_in = []
getattr(built_in, "app" + "end")(1)
print(built_in, built_in.__class__.__name__, getattr(1, "to_" + "bytes")(1, "big"))
