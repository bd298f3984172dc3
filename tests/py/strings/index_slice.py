# Indexing and slicing strings of ASCII and multi-byte characters, with the
# boundaries on either side of each character.

texts = [
    "",
    "abc",
    "abcdefghijklmnop",
    "abcdé" + "fghij" * 3,
    "ü" * 9,
    "ab€cdefgh𝄞ijklmnopqrstu",
    "xyz" * 5 + "ß" + "0123456789",
]
for t in texts:
    n = len(t)
    chars = [t[i] for i in range(n)] + [t[-i] for i in range(1, n + 1)]
    cuts = []
    for a in range(-2, n + 3):
        for b in range(a - 1, n + 3):
            cuts.append(t[a:b])
    print(n, "".join(chars), len(cuts), sum(len(c) for c in cuts), "|".join(cuts[::7]))
    for bad in (n, -n - 1):
        try:
            t[bad]
        except IndexError as e:
            print("IndexError", bad)
