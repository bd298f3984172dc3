# Positions far beyond any length: slice bounds, insert positions and search
# bounds clamp to the ends; plain indices are out of range.
BIG = 2**40
for n in (BIG, 2**31 - 1, 2**31):
    l = [1, 2, 3]
    l.insert(n, "end")
    l.insert(-n, "start")
    print(l)
    print([1, 2, 3][:n], [1, 2, 3][-n:], [1, 2, 3][n:], [1, 2, 3][-n:n:2], [1, 2, 3][n:-n:-1], [1, 2, 3][::-n])
    print((1, 2, 3)[-n:n], "abc"[-n:], "h\u00e9llo"[1:n], "abc"[n:], b"abc"[-n:n], bytearray(b"abc")[1:n])
    print(range(10)[:n], range(10)[-n:3], range(10)[n::-1], list(range(5)[::n]))
    print([1, 2, 3].index(3, -n, n), (1, 2, 3).index(1, -n), "abcabc".find("c", -n, n), "abcabc".count("c", -n))
    print("abc".startswith("a", -n), "abc".endswith("c", 0, n), b"abcabc".rfind(b"a", -n, n), "abc".find("a", n))
    m = list(range(5))
    m[n:] = [9]
    del m[:-n]
    print(m)
    for seq in ([1, 2], (1, 2), "ab", b"ab", range(2), bytearray(b"ab")):
        for i in (n, -n):
            try:
                seq[i]
            except IndexError:
                print("IndexError", type(seq).__name__)
    for i in (n, -n):
        try:
            [1].pop(i)
        except IndexError:
            print("IndexError pop")
print(slice(-BIG, BIG).indices(4), slice(BIG, -BIG, -1).indices(4))
HUGE = 10**30
print([1, 2, 3][-HUGE:HUGE], "abc"[:HUGE], (1, 2)[HUGE:], b"ab"[-HUGE:], [1, 2, 3][::HUGE], [1, 2, 3][::-HUGE])
