# Where the single-precision library differs: no domain checks of its own
# for asin/acos, log with base 1, and the boxed constants.
import math
print(math.asin(2), math.acos(-3))
try:
    math.log(2, 1)
except ValueError as e:
    print('ValueError', e)
print(math.pi, math.e)
print(math.log(8, 2) == 3.0)
