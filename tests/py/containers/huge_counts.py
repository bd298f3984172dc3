# Counts far beyond the machine range: a huge split or replace count means
# "no limit", a huge negative repetition count gives an empty result.
for n in (2**40, 2**62):
    print("a,b,c".split(",", n), "a,b,c".rsplit(",", n), "aaa".replace("a", "b", n), b"a-b".split(b"-", n))
    print("ab" * -n, b"ab" * -n, [1] * -n, (1,) * -n, -n * [2], bytearray(b"x") * -n)
    for seq in ("ab", [1], (1,), b"ab"):
        try:
            seq * n
        except (OverflowError, MemoryError):
            print("too big", type(seq).__name__)
