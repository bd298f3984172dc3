# Strings: building, slicing, searching, split/join, replace and case.

ROUNDS = 16


def build(n):
    parts = []
    for i in range(n):
        parts.append(str(i * 7 % 1000))
    return " ".join(parts)


def work():
    text = build(80000)
    words = text.split()
    joined = ",".join(words)
    back = joined.split(",")
    h = 0
    for w in back:
        h = (h * 31 + len(w)) % 1000003
    s = ""
    for i in range(6000):
        s += chr(97 + i % 26)
    sl = 0
    for i in range(0, len(s) - 10, 3):
        piece = s[i:i + 10]
        sl += piece.find("k") + piece.count("a")
        sl += len(piece[2:7]) + len(piece[-3:])
    rep = text.replace("7", "seven").replace(" ", "")
    up = 0
    for w in words[:20000]:
        u = (w + "abc").upper()
        if u.endswith("ABC") and u.startswith(w[:1]):
            up += 1
        if w.isdigit():
            up += 1
    rev = "".join(reversed(s[:500]))
    return (len(text), len(words), h, sl, len(rep), up, rev[:12], s.index("xyz"))


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("strings", results[0], results.count(results[0]))


main()
