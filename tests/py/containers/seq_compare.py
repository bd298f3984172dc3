# Ordering and equality of tuples and lists item by item: one-word and big
# integers, mixed numeric types, prefixes and other element types.

big = 2 ** 40
values = [
    (), (0,), (1,), (-1,), (1, 2), (1, 3), (1, 2, 0), (2 ** 30 - 1, 1),
    (2 ** 30, 0), (-2 ** 30, 5), (big, 1), (big + 1,), (1.5, 0), (1, 2.0),
    (True, 2), (1, "a"), (1, "b"),
]
for a in values:
    row = []
    for b in values:
        try:
            row.append((a < b, a <= b, a > b, a >= b, a == b, a != b))
        except TypeError:
            row.append("te")
    print(a, row)
print([1, 2, 3] < [1, 2, 4], [1, 2] < [1, 2, 0], [5] > [4, 9], [1, big] == [1, big])
print(sorted([(3, 1), (1, 2), (1, -1), (2 ** 31, 0), (-5, 7), (1, 2)]))
