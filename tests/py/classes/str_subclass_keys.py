# Instances of str and bytes subclasses stand for their text wherever a
# plain string would do: as dictionary keys (also in tables that so far hold
# only interned names), as set members, as attribute names and for len().


class Name(str):
    pass


class Blob(bytes):
    pass


d = {"bob": 1, "amy": 2}
print(d[Name("bob")], Name("amy") in d, d.get(Name("zed"), "none"), Name("bob") in {"bob"})
d[Name("bob")] = 10
print(sorted(d.items()), len(d))
del d[Name("amy")]
print(d)
print({Name("k"): 1}["k"], dict(a=1)[Name("a")], {"x": 1}.pop(Name("x")))
try:
    d[Name("missing")]
except KeyError as e:
    print("KeyError", e.args)


class Obj:
    pass


o = Obj()
setattr(o, Name("x"), 5)
print(o.x, getattr(o, Name("x")), hasattr(o, Name("x")), hasattr(o, Name("y")), getattr(o, Name("y"), "dflt"))
delattr(o, Name("x"))
print(hasattr(o, "x"))
try:
    getattr(o, 3)
except TypeError:
    print("TypeError for a non-string name")

print(len(Blob(b"abc")), len(Name("h\u00e9llo")), len(Blob()), bool(Blob()), bool(Blob(b"a")))
print(hash(Blob(b"ab")) == hash(b"ab"), {b"ab": 1}[Blob(b"ab")], Blob(b"ab") in {b"ab"}, Blob(b"ab") == b"ab")
object.__setattr__(o, Name("z"), 7)
print(o.z, getattr(o, "z"))
object.__delattr__(o, Name("z"))
print(hasattr(o, "z"))
