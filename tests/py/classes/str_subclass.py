# Instances of str and bytearray subclasses work with every string method,
# as arguments of other strings' methods, and as right operands.


class Name(str):
    def shout(self):
        return self.upper() + "!"


n = Name("bob")
print(n.shout(), n.split("o"), n.replace("b", "c"), n.find("o"), n.count("b"), n.startswith("b"))
print(n.center(7) + "|", n.partition("o"), n.encode(), n.isalpha(), Name(" pad ").strip(), n.join("12"))
print(",".join([n, n, "x"]), "x" + n, n + "x", "o" in n, "rob".endswith(n[1:]), "%s/%s" % (n, n))
print(type(Name(" a ").strip()) is str, type(Name("a").strip()) is str, type(n.upper()) is str, type(n) is Name)
print(int(Name("12")) + 1, float(Name("2.5")), sorted([Name("b"), Name("a")]), Name("") or "empty")


class Buffer(bytearray):
    pass


buf = Buffer(b"abc")
print(buf.upper(), buf.find(b"c"), b"-".join([buf, b"x"]), buf.decode(), b"x" + buf)
