# Operator overloading: an exact Fraction type, 2-D vectors and small matrices.


def gcd(a, b):
    while b:
        a, b = b, a % b
    return abs(a)


class Fraction:
    def __init__(self, num, den=1):
        if den == 0:
            raise ZeroDivisionError("Fraction(%d, 0)" % num)
        if den < 0:
            num, den = -num, -den
        g = gcd(num, den) or 1
        self.num = num // g
        self.den = den // g

    @staticmethod
    def _coerce(x):
        return x if isinstance(x, Fraction) else Fraction(x)

    def __add__(self, other):
        other = Fraction._coerce(other)
        return Fraction(self.num * other.den + other.num * self.den, self.den * other.den)

    __radd__ = __add__

    def __sub__(self, other):
        return self + (-Fraction._coerce(other))

    def __rsub__(self, other):
        return Fraction._coerce(other) - self

    def __mul__(self, other):
        other = Fraction._coerce(other)
        return Fraction(self.num * other.num, self.den * other.den)

    __rmul__ = __mul__

    def __truediv__(self, other):
        other = Fraction._coerce(other)
        return Fraction(self.num * other.den, self.den * other.num)

    def __neg__(self):
        return Fraction(-self.num, self.den)

    def __abs__(self):
        return Fraction(abs(self.num), self.den)

    def __pow__(self, n):
        if n < 0:
            return Fraction(self.den ** -n, self.num ** -n)
        return Fraction(self.num ** n, self.den ** n)

    def __eq__(self, other):
        other = Fraction._coerce(other)
        return self.num == other.num and self.den == other.den

    def __lt__(self, other):
        other = Fraction._coerce(other)
        return self.num * other.den < other.num * self.den

    def __le__(self, other):
        return self == other or self < other

    def __hash__(self):
        return hash((self.num, self.den))

    def __float__(self):
        return self.num / self.den

    def __int__(self):
        return int(self.num / self.den)

    def __bool__(self):
        return self.num != 0

    def __repr__(self):
        return "Fraction(%d, %d)" % (self.num, self.den)

    def __str__(self):
        return str(self.num) if self.den == 1 else "%d/%d" % (self.num, self.den)


half = Fraction(1, 2)
third = Fraction(1, 3)
print(half + third, half - third, half * third, half / third, -half, abs(Fraction(-3, 4)))
print(1 + half, 2 - third, 3 * third, half ** 3, Fraction(2, 3) ** -2, Fraction(6, -8))
print(half == Fraction(2, 4), half < third, third <= half, sorted([half, third, Fraction(-1), Fraction(5, 4)]))
print(float(Fraction(3, 8)), int(Fraction(7, 2)), bool(Fraction(0, 5)), repr(Fraction(10, 4)))
print(len({Fraction(1, 2), Fraction(2, 4), Fraction(3, 6), third}))
harmonic = sum((Fraction(1, k) for k in range(1, 11)), Fraction(0))
print("H(10) =", harmonic)
egypt = []
rest = Fraction(7, 15)
while rest:
    unit = Fraction(1, -(-rest.den // rest.num))
    egypt.append(str(unit))
    rest = rest - unit
print("7/15 =", " + ".join(egypt))
try:
    Fraction(1, 0)
except ZeroDivisionError as e:
    print("ZeroDivisionError:", e)


class Vec:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def __sub__(self, o):
        return Vec(self.x - o.x, self.y - o.y)

    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __rmul__(self, k):
        return self * k

    def __matmul__(self, o):
        return self.x * o.x + self.y * o.y

    def __iter__(self):
        yield self.x
        yield self.y

    def __getitem__(self, i):
        return (self.x, self.y)[i]

    def __eq__(self, o):
        return isinstance(o, Vec) and tuple(self) == tuple(o)

    def __repr__(self):
        return "Vec(%r, %r)" % (self.x, self.y)


a, b = Vec(1, 2), Vec(3, -1)
print(a + b, a - b, a * 3, 2 * b, a @ b, list(a), a[1], a == Vec(1, 2), a != b)
x, y = a + b
print(x, y, max(Vec(5, 9)), Vec(half, third) + Vec(third, half))
acc = Vec(0, 0)
acc += Vec(1, 1)
acc *= 4
print(acc)


class Matrix:
    def __init__(self, rows):
        self.rows = [list(r) for r in rows]

    @classmethod
    def identity(cls, n):
        return cls([[1 if i == j else 0 for j in range(n)] for i in range(n)])

    def __mul__(self, other):
        cols = list(zip(*other.rows))
        return Matrix([[sum(a * b for a, b in zip(row, col)) for col in cols] for row in self.rows])

    def __pow__(self, n):
        result = Matrix.identity(len(self.rows))
        base = self
        while n:
            if n & 1:
                result = result * base
            base = base * base
            n >>= 1
        return result

    def transpose(self):
        return Matrix(zip(*self.rows))

    def det(self):
        m = [[Fraction._coerce(v) for v in row] for row in self.rows]
        n = len(m)
        result = Fraction(1)
        for c in range(n):
            pivot = None
            for r in range(c, n):
                if m[r][c]:
                    pivot = r
                    break
            if pivot is None:
                return Fraction(0)
            if pivot != c:
                m[c], m[pivot] = m[pivot], m[c]
                result = -result
            result = result * m[c][c]
            for r in range(c + 1, n):
                factor = m[r][c] / m[c][c]
                m[r] = [vr - factor * vc for vr, vc in zip(m[r], m[c])]
        return result

    def __repr__(self):
        return "\n".join(" ".join("%4s" % v for v in row) for row in self.rows)


fibm = Matrix([[1, 1], [1, 0]])
print((fibm ** 50).rows[0][1], (fibm ** 90).rows[0][1])
m = Matrix([[2, -1, 0], [1, 3, 2], [0, 1, 4]])
print(m * Matrix.identity(3))
print(m.transpose())
print("det", m.det(), Matrix([[1, 2], [2, 4]]).det(), Matrix([[0, 1], [1, 0]]).det(), Matrix([[Fraction(1, 2), 1], [1, 3]]).det())
