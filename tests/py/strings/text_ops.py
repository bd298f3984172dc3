# Text built, cut and searched through the fast paths: concatenation, slices,
# split/join/replace/find on multi-byte text, empty and long strings.

uni = "h\u00e9llo w\u00f6rld \u20ac\U0001f600!"
parts = ["", "a", "\u00e9", "\u20ac", "\U0001f600", "abc", uni, "x" * 300]

# Concatenation of every pair, interned or not, short and long.
for a in parts:
    for b in parts:
        c = a + b
        assert len(c) == len(a) + len(b) and c.startswith(a) and c.endswith(b), (a, b)
        assert c == "".join([a, b]) and (c is not None)
print(len(uni), uni[1], uni[-2], uni[-1], uni[3:9], uni[-8:-2], repr(uni[100:]), repr(uni[5:2]))

# A text grown one character at a time keeps every earlier value unchanged.
s = ""
history = []
for i in range(300):
    s += "\u00e9" if i % 7 == 0 else chr(97 + i % 26)
    if i % 50 == 0:
        history.append(s)
print(len(s), [len(h) for h in history], history[2][-3:], s[-5:])
t = s
s += "!"
print(len(t), len(s), t[-1], s[-1])

# Long texts that branch: each keeps its own ending whichever appends first.
base = "b" * 300
left = base + "L"
right = base + "R"
left2 = left + "\u00e9"
again = base + "LX"
print(len(base), left[-2:], right[-2:], left2[-3:], again[-3:], base[-1], (base + base)[-2:], len(base + base))
grown = []
acc = "x" * 260
for i in range(40):
    acc += str(i)
    if i % 10 == 0:
        grown.append(acc)
        acc = acc + "|"
print([g[-4:] for g in grown], acc[-6:], len(acc), grown[1][-3:] == "10", acc.count("|"))
print(base.encode()[-3:], str(left.encode(), "utf-8")[-2:], (left + "").endswith("L"), {left: 1}[base + "L"])

# Searching and counting report character positions in multi-byte text.
for needle in ["l", "\u00f6", "\u20ac", "\U0001f600", "", "zz", "o w", "!"]:
    print(repr(needle), uni.find(needle), uni.rfind(needle), uni.count(needle), needle in uni,
          uni.find(needle, 3), uni.find(needle, -6, -1))
try:
    uni.index("zz")
except ValueError as e:
    print("ValueError", e)

# split, join and replace around multi-byte separators and empty pieces.
for sep in [" ", "\u00e9", "l", "\u20ac\U0001f600"]:
    pieces = uni.split(sep)
    print(repr(sep), pieces, sep.join(pieces) == uni, uni.rsplit(sep, 1), uni.split(sep, 1))
print(" a  \u00e9 b\t".split(), "".split(), "".split(","), ",".join([]), "-".join("\u00e9\u20ac"))
print(uni.replace("l", "L"), uni.replace("\u00e9", ""), uni.replace("", "|", 4), uni.replace("zz", "y") == uni)
print("aaaa".replace("a", "\u20ac", 2), "abab".replace("ab", "ba"), "".replace("", "x"), "x".replace("x", ""))
print("Mixed Case 42".upper(), "Mixed Case 42".lower(), uni.partition(" "), uni.rpartition(" "), uni.strip("h!"), "  \u00e9  ".strip())
print("e".center(6) + "|", uni.startswith("h\u00e9"), uni.endswith("\U0001f600!"), "ab" * 3, "\u00e9" * 0)

# A long text and its pieces.
big = ("%05d," % 7) * 1500 + "\u00e9"
print(len(big), big.count(","), big.find("\u00e9"), len(big.replace(",", "")), big[-3:], len(big.split(",")))
words = big.split(",")
print(len(",".join(words)) == len(big), words[-1], words[1234], big[8994:9001])

# Mixing str with bytes or other types raises.
for a, b in [("a", b"b"), ("a", 1), ("a", None)]:
    try:
        a + b
    except TypeError as e:
        print("TypeError", type(b).__name__)
try:
    1 in "abc"
except TypeError:
    print("TypeError in")
try:
    ",".join(["a", 1])
except TypeError:
    print("TypeError join")


# A subclass of str takes the general path and keeps its methods.
class Tag(str):
    def shout(self):
        return self.upper() + "!"


print(Tag("x") + "y", "y" + Tag("x"), Tag("ab").shout(), len(Tag("\u00e9\u00e9")), Tag("x") + Tag(""))
# Bytes made from one share its text and hash as bytes of the same text.
tagged = bytes(Tag("tagged text"), "utf-8")
print(tagged, hash(tagged) == hash(b"tagged text"), {b"tagged text": 1}.get(tagged), tagged.decode() == "tagged text")

# Texts that equal interned names compare and hash as those names do.
name = "ap" + "pend"
print(name == "append", hash(name) == hash("append"), {"append": 1}[name], getattr([5], name) is not None)
print(("x" + "y") == "xy", ("a" * 3) < "aab", "b" + "" == "b", "" + "" == "")
