# The math functions in single precision, printed to 5 significant digits.
import math

def show(name, *args):
    r = getattr(math, name)(*args)
    if isinstance(r, float):
        print(name, args, '%.5g' % r)
    else:
        print(name, args, r)

for x in (0, 0.5, 2, 10):
    show('sqrt', x)
    show('exp', x)
for x in (0.5, 1, 2.5, 100):
    show('log', x)
show('log', 8, 2)
show('log', 100, 10)
for x in (-1, -0.25, 0, 0.5, 1):
    show('cos', x)
    show('sin', x)
    show('tan', x)
    show('acos', x)
    show('asin', x)
    show('atan', x)
show('atan2', 1, -1)
show('atan2', -2, 0.5)
show('pow', 2, 0.5)
show('pow', -2, 3)
show('fmod', 7.5, 2)
show('fmod', -7.5, 2)
show('fabs', -3)
show('copysign', 3, -0.0)
show('copysign', -2.5, 1)
for x in (-2.5, -0.5, 0.5, 2.7, 7):
    show('floor', x)
    show('ceil', x)
    show('trunc', x)
print(type(math.floor(1.5)).__name__, type(math.floor(1e20)).__name__, len(str(math.floor(1e20))))
show('frexp', 8.0)
show('frexp', -0.375)
show('ldexp', 0.75, 4)
show('ldexp', 3, -2)
show('modf', 2.5)
show('modf', -3.25)
show('radians', 180)
show('degrees', 0.5)
print('%.5g %.5g' % (math.pi, math.e))
inf, nan = float('inf'), float('nan')
for x in (1.0, inf, -inf, nan, 0):
    print(math.isfinite(x), math.isinf(x), math.isnan(x))
for name, args in (('sqrt', (-1,)), ('log', (0,)), ('log', (-2,)), ('log', (2, 0)), ('log', (2, -1))):
    try:
        getattr(math, name)(*args)
    except ValueError as e:
        print(name, args, 'ValueError', e)
for f in (math.floor, math.ceil, math.trunc):
    try:
        f(inf)
    except OverflowError:
        print('OverflowError')
    try:
        f(nan)
    except ValueError:
        print('ValueError')
try:
    math.sin('x')
except TypeError:
    print('TypeError')
