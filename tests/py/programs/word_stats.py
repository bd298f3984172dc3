# Text processing: word counts, formatting with %, .format and f-strings.

TEXT = """It was the best of times, it was the worst of times, it was the age of
wisdom, it was the age of foolishness, it was the epoch of belief, it was the
epoch of incredulity, it was the season of Light, it was the season of Darkness,
it was the spring of hope, it was the winter of despair, we had everything
before us, we had nothing before us, we were all going direct to Heaven, we
were all going direct the other way."""


def words_of(text):
    cleaned = []
    for ch in text.lower():
        cleaned.append(ch if ch.isalpha() or ch.isspace() else " ")
    return "".join(cleaned).split()


words = words_of(TEXT)
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1

print("lines:", len(TEXT.splitlines()), "words:", len(words), "distinct:", len(counts))
top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:8]
print("%-8s %5s %6s" % ("word", "count", "share"))
for word, n in top:
    print("%-8s %5d %5.1f%%" % (word, n, 100.0 * n / len(words)))

print()
by_length = {}
for w in counts:
    by_length.setdefault(len(w), []).append(w)
for length in sorted(by_length):
    group = sorted(by_length[length])
    print("{:>2}: {}".format(length, ", ".join(group)))

print()
letters = {}
for ch in TEXT.lower():
    if ch.isalpha():
        letters[ch] = letters.get(ch, 0) + 1
most = max(letters, key=lambda c: (letters[c], c))
least = min(letters, key=lambda c: (letters[c], c))
print(f"most common letter {most!r} ({letters[most]}), least common {least!r} ({letters[least]})")
vowels = sum(letters.get(v, 0) for v in "aeiou")
print(f"vowels {vowels}, consonants {sum(letters.values()) - vowels}")

print()
for i, line in enumerate(TEXT.splitlines(), 1):
    stripped = line.strip().rstrip(",.")
    first, _, rest = stripped.partition(" ")
    print(f"{i:02d} | {len(line):3d} | {first.upper():<6}| {rest[:30]!r}")

print()
sentence = "  The quick brown fox jumps over the lazy dog  "
print(repr(sentence.strip()), repr(sentence.lstrip()), repr(sentence.rstrip()))
print(sentence.split(), sentence.strip().split(" ", 2))
print(sentence.strip().replace("o", "0"), sentence.count("o"), sentence.find("fox"), sentence.find("cat"))
print(sentence.strip().startswith("The"), sentence.strip().endswith(("dog", "cat")))
print("-".join(reversed(sentence.split())))
print("[" + "centered".center(20) + "]", "[{:*^20}]".format("centered"))
print("{0} {1} {0}".format("a", "b"), "{name} is {age}".format(name="Ann", age=41))
print("%s has %d items costing %.2f" % ("cart", 3, 19.5), "%5s|%-5s|%05d" % ("r", "l", 42))
print("%x %X %o %e" % (255, 255, 8, 12345.678), "%r" % "quote's")
pangram = set(sentence.lower()) - set(" ")
print("pangram:", len(pangram) == 26, "".join(sorted(pangram)))
acronym = "".join(w[0] for w in "portable network graphics".split()).upper()
print(acronym, "csv:", "a,b,,c".split(","), "rsplit:", "a.b.c.d".rsplit(".", 1))
print("rpartition:", "path/to/file.txt".rpartition("/"), "lines:", "x\ny\n\nz".splitlines())
