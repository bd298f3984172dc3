# Results at the edges of the small-int range are exact, computed at run
# time (not folded by the compiler).
a = 32768
m = -2 ** 30
one = 1
values = (
    a * a, a * -a, m // -1, -m, abs(m), m * -1, m - 1, -m - 1 + 1,
    one << 30, (-one) << 30, one >> 100, -one >> 100, 7 // -2, 7 % -2,
    divmod(7, -2), 2 ** -1, 2 ** 40, (2 ** 30 - 1) + one, m + (-1), m * 2,
    (a * a) // a, (a * a) % 7, -(m - 1), ~m, ~(-m),
)
for v in values:
    print(v, type(v).__name__)
big = 2 ** 30
print(big - 1 + 1 == big, hash(big) == hash(2 ** 30), big // 2, -big // 2)
print(sum(range(100000)), 46341 * 46341, 65536 * 65536)
