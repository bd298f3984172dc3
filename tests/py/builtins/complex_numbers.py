# Complex numbers through the built-ins: construction, arithmetic,
# comparison and conversion (values chosen to be exact in single precision).
def show(z):
    return "(%g, %g)" % (z.real, z.imag)

a = complex(1, 2)
b = 3 - 4j
for v in (a, b, a + b, a - b, a * b, a * 2, 2 * a, -a, a / 2, b / (1 + 1j)):
    print(show(v))
print(abs(b), a == complex(1, 2), a != b, complex(2) == 2, complex("5"), bool(0j), bool(1j))
for bad in (lambda: a < b, lambda: int(a), lambda: complex("x")):
    try:
        bad()
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
print(isinstance(a, complex), type(1j).__name__, 1j * 1j == -1)
