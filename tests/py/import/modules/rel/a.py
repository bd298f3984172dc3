from .b import B
from .. import plain
from .inner import deep
A = "a sees " + B + " and " + str(plain.VALUE) + " and " + deep.DEEP
