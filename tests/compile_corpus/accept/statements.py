# Simple statements: every form of assignment, del, pass, import, global,
# nonlocal, assert and raise.
import os
import os.path
import os.path as osp, sys
from os import path
from os.path import join as j, split
from . import sibling
from .. import parent
from ...pkg import thing
from .... import far
from os import (sep, pathsep,)
from os import *

a = 1
a = b = c = 2
a, b = b, a
a, b, c = c, b, a
a, *b = [1, 2, 3]
*a, b = 1, 2, 3
a, *b, c = range(5)
[a, b] = 1, 2
(a, b), c = (1, 2), 3
a, = [1]
x = 1, 2
x = (yield_ := 3)
obj.attr = 1
obj.attr.deeper = 2
seq[0] = 1
seq[1:2] = [3]
seq[::2] = seq[1::2]
seq[0], obj.attr = 1, 2
x: int
x: int = 1
obj.attr: str = "s"
seq[0]: list = []
y: "forward reference" = None
a += 1
a -= 1
a *= 2
a @= m
a /= 2
a //= 2
a %= 3
a **= 2
a <<= 1
a >>= 1
a &= 1
a |= 1
a ^= 1
seq[0] += 1
obj.attr += 1
del a
del a, b
del seq[0], obj.attr, seq[1:2]
del (c, d), [e]
pass
assert x
assert x, "message"
assert (x, "a tuple is always true")
raise
raise ValueError
raise ValueError("v") from None
raise ValueError("v") from err
global g1, g2


def scopes():
    global g1
    v = 1

    def inner():
        nonlocal v
        v += 1
        return v

    return inner


x = 1; y = 2; z = 3;
if x: a = 1; b = 2
