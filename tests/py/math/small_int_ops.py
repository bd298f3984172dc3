# Integer operators on values around the limits of the one-word integer
# (30 bits and sign), where results must carry on into big integers.

edges = [0, 1, -1, 2, -2, 3, 7, -7, 31, 32, 1000, -1000, 65535, -65536,
         2 ** 15, 2 ** 29 - 1, 2 ** 29, -2 ** 29, 2 ** 30 - 1, -2 ** 30,
         2 ** 30, -2 ** 30 - 1, 2 ** 31]
rows = []
for a in edges:
    for b in edges:
        row = [a * b, a & b, a | b, a ^ b]
        if b:
            row += [a // b, a % b]
        else:
            for f in (lambda: a // b, lambda: a % b):
                try:
                    f()
                except ZeroDivisionError:
                    row.append("zde")
        if 0 <= b < 70:
            row += [a << b, a >> b]
        elif b < 0:
            try:
                a << b
            except ValueError:
                row.append("neg")
        elif b < 2 ** 30:
            row.append(a >> b)
        x = a
        x *= b
        row.append(x)
        rows.append(row)
print(len(rows))
for i in range(0, len(rows), 23):
    print(rows[i:i + 23])
