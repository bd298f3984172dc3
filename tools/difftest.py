#!/usr/bin/env python3
"""Differential tester: random small programs run on Korvane and on CPython.

Each program is built from a seeded generator out of independent blocks that
lean on the interpreter's fast paths: integers at the edges of the small and
machine-word ranges, str and container operations, subclasses and objects
overriding the comparison, hashing, index and arithmetic protocols, attribute
caches after class changes, calls with keywords and closures, generators that
are sent into, thrown into and closed, sorting, and errors raised inside all
of these.  Every block runs under its own try statement and prints only
deterministic text (exception class names, no messages, no floats), so the
two interpreters must agree on stdout and on the exit status.  A program may
end with an uncaught error; then the line numbers of the two tracebacks must
agree as well.  A crash (signal, sanitizer report, time-out) is a failure in
its own right.

A failing program is shrunk by deleting blocks and then single lines while
the failure of the same kind remains, and saved under the output folder.

Constructs the dialect handles differently from CPython on purpose are not
generated (see DIALECT_AVOIDED).
"""

import argparse
import os
import pathlib
import random
import re
import subprocess
import sys
import tempfile

# What the generator keeps away from, because the dialect differs there on
# purpose rather than by fault.
DIALECT_AVOIDED = """\
floats printed at full precision (floats are single precision)
str slices with a step other than 1 (NotImplementedError)
three-argument pow() (NotImplementedError)
hash() of ints and strs (a different hash function)
exception messages (compared by class only; RecursionError is the dialect's RuntimeError)
set iteration order (sets are printed sorted)
format fields with attribute or item access
__class__ assignment, metaclasses other than type, __slots__
"dictionary changed size during iteration" checks
plain dict iteration order (table order, not insertion order: dicts are printed sorted), popitem()
repr of dict subclasses, copy() of a dict subclass (keeps the subclass)
writes through obj.__dict__ (a snapshot)
__index__ on objects that are not ints (indexes, repetition, hex)
str methods the dialect lacks (title, capitalize, swapcase, ljust, rjust, zfill, center with a fill)
rsplit(None, n) (NotImplementedError)
field widths with non-ASCII text (widths count bytes)
reprs of functions (no qualified names)
the order a list is left in by a sort that raised
finalisation of unreachable generators (no reference counts: generators are closed explicitly)
calling a native method through its type with a subclass instance (list.append(sub, x): exact type required)
adding a property to a class that already has a subclass
str.upper()/lower() of non-ASCII letters (ASCII only)
reflected methods of a str subclass on the right of + (the left operand's method comes first)
slice assignment from a list subclass (a list or tuple is required)
instance attributes shadowing a data descriptor added to the class later (the instance comes first)
key functions over lists of fewer than two items (the key is called per comparison)
bools in bitwise operators (the result is an int)
hash-dependent lookups of keys whose __eq__ always answers True
str.find() with a start beyond the end (the start is clamped)
deleting an absent global (the dialect raises KeyError); changing the builtins module
next() with a default; UnboundLocalError (the dialect raises NameError)
"""

SANITIZER_REPORTS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:")

PRELUDE = '''\
def _en(e):
    n = type(e).__name__
    return {"RecursionError": "RuntimeError", "UnboundLocalError": "NameError"}.get(n, n)
def _r(x):
    if isinstance(x, (tuple, list)):
        return [_r(i) for i in x]
    return "<fn>" if callable(x) and not isinstance(x, type) else x
class MyInt(int):
    pass
class AddInt(int):
    def __add__(self, o):
        return ("AddInt.add", int(self), o)
    def __radd__(self, o):
        return ("AddInt.radd", o, int(self))
    def __sub__(self, o):
        return ("AddInt.sub", int(self), o)
    def __rsub__(self, o):
        return ("AddInt.rsub", o, int(self))
class EqInt(int):
    def __eq__(self, o):
        return True
    def __hash__(self):
        return 7
class MyStr(str):
    pass
class AddStr(str):
    def __add__(self, o):
        return "AddStr+" + str(o)
class MyList(list):
    pass
class AppList(list):
    def append(self, x):
        super().append(("wrapped", x))
class MyDict(dict):
    pass
class MissDict(dict):
    def __missing__(self, k):
        return ("missing", k)
class Idx:
    def __init__(self, v):
        self.v = v
    def __index__(self):
        return self.v
class Key:
    def __init__(self, v):
        self.v = v
    def __eq__(self, o):
        return isinstance(o, Key) and self.v % 5 == o.v % 5
    def __hash__(self):
        return self.v % 5
    def __repr__(self):
        return "Key(%d)" % self.v
class Lt:
    def __init__(self, v):
        self.v = v
    def __lt__(self, o):
        return self.v < o.v
    def __repr__(self):
        return "Lt(%d)" % self.v
class BadLt:
    def __init__(self, v):
        self.v = v
    def __lt__(self, o):
        if self.v == 3 or o.v == 3:
            raise ValueError
        return self.v < o.v
    def __repr__(self):
        return "BadLt(%d)" % self.v
class Num:
    def __init__(self, v):
        self.v = v
    def __add__(self, o):
        return Num(self.v + (o.v if isinstance(o, Num) else o))
    def __radd__(self, o):
        return Num(o + self.v)
    def __mul__(self, o):
        return Num(self.v * (o.v if isinstance(o, Num) else o))
    def __eq__(self, o):
        return isinstance(o, Num) and self.v == o.v
    def __hash__(self):
        return self.v & 15
    def __repr__(self):
        return "Num(%d)" % self.v
'''

INT_EDGES = [
    0, 1, -1, 2, -2, 3, 7, 10, 255, 256, 65535, 65536,
    2**29, 2**30 - 1, 2**30, 2**30 + 1, -2**30, -2**30 - 1, -2**30 + 1,
    2**31 - 1, 2**31, 2**31 + 1, -2**31, -2**31 - 1,
    2**32 - 1, 2**32, 2**32 + 1, -2**32,
    2**47, 2**48 - 1, 2**53 + 1,
    2**62, 2**63 - 1, 2**63, 2**63 + 1, -2**63, -2**63 - 1,
    2**64 - 1, 2**64, 2**64 + 1, -2**64, -2**64 + 1,
    2**96 + 12345, 10**30, -10**25 - 7, 2**128 - 1, 3**80,
]

BIN_OPS = ["+", "-", "*", "//", "%", "&", "|", "^", "<<", ">>", "**",
           "<", "<=", "==", "!=", ">", ">="]

STR_VALUES = ['""', '"a"', '"abc"', '"hello world"', '"  pad  "', '"a,b,,c"',
              '"AbC"', '"123"', '"x" * 40', '"\\u20ac5"',
              '"line1\\nline2\\n"', '"aaa"', 'MyStr("sub")', 'AddStr("as")',
              '"ab" * 3']


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.n = 0

    def name(self, stem="v"):
        self.n += 1
        return "%s%d" % (stem, self.n)

    def intval(self):
        r = self.r
        k = r.random()
        if k < 0.7:
            v = r.choice(INT_EDGES)
        elif k < 0.85:
            v = r.randint(-1000, 1000)
        else:
            v = r.getrandbits(r.choice([31, 32, 33, 63, 64, 65, 100])) * r.choice([1, -1])
        if r.random() < 0.15:
            v += r.choice([-1, 1])
        return v

    def intexpr(self):
        """An int-valued expression text, sometimes an int subclass."""
        r = self.r
        v = self.intval()
        k = r.random()
        if k < 0.08:
            return "MyInt(%d)" % v
        if k < 0.18:
            return "(%d)" % v if v < 0 else "int(%r)" % str(v)
        return "(%d)" % v if v < 0 else "%d" % v

    # Each block generator returns a list of source lines.

    def b_int_binop(self):
        r = self.r
        lines = []
        for _ in range(r.randint(1, 5)):
            a, b = self.name("a"), self.name("b")
            op = r.choice(BIN_OPS)
            bv = self.intexpr()
            if op == "**":
                bv = str(r.randint(-2, 5)) if r.random() < 0.9 else "0"
                if bv.startswith("-"):
                    bv = "(%s)" % bv
                    op = "*"
            if op in ("<<", ">>"):
                bv = r.choice(["0", "1", "15", "16", "30", "31", "32", "33", "63", "64", "65", "100", "(-1)", "%d" % r.randint(0, 70)])
            lines.append("%s = %s" % (a, self.intexpr()))
            lines.append("%s = %s" % (b, bv))
            if r.random() < 0.3:
                lines.append("%s %s= %s" % (a, op, b) if op not in ("<", "<=", "==", "!=", ">", ">=") else "%s = %s %s %s" % (a, a, op, b))
                lines.append("print(repr(%s))" % a)
            elif r.random() < 0.2:
                # Constant expression: folded by the compiler.
                lines.append("print(repr(%s %s %s))" % (self.intexpr(), op, bv))
            else:
                lines.append("print(repr(%s %s %s))" % (a, op, b))
        return lines

    def b_int_unary(self):
        r = self.r
        a = self.name("a")
        lines = ["%s = %s" % (a, self.intexpr())]
        for e in r.sample(["-%s", "+%s", "~%s", "abs(%s)", "str(%s)", "hex(%s)", "oct(%s)", "bin(%s)",
                           "divmod(%s, 7)", "divmod(%s, -3)", "divmod(-%s, 65536)", "bool(%s)", "int(str(%s))",
                           "%s == int(repr(%s))", "'%%d|%%x' %% (%s, %s)", "'{:>12}'.format(%s)", "f'{%s:,}'",
                           "f'{%s:#x}'", "(%s).to_bytes(9, 'little')", "int.from_bytes((%s & 0xFFFFFFFFFFFF).to_bytes(6, 'big'), 'big')",
                           "%s > 2**31", "%s >= -2**31", "%s * 0", "%s - %s", "%s // 1", "%s %% 1",
                           "[1, 2][%s & 1]", "max(%s, 2**31, -5)", "min(%s, 2**63)", "%s in (2**31, 2**32, -1)",
                           "round(%s, -2)", "pow(%s, 2)", "abs(%s) ** 2 >= 0", "sum([%s, %s, 1])", "int(%s)",
                           "%s.bit_length() if hasattr(%s, 'bit_length') else 'nb'"], r.randint(2, 6)):
            lines.append("print(repr(%s))" % e.replace("%s", a).replace("%%", "%"))
        return [self.try_each(l) for l in lines[:1]] + [self.try_each(l) for l in lines[1:]]

    def try_each(self, line):
        return line

    def b_int_loop(self):
        r = self.r
        x = self.name("x")
        n = r.choice([5, 20, 50, 100])
        mul = r.choice([3, 31, 1103515245, 6364136223846793005, 65599, -7, 2**31 - 1])
        add = r.choice([1, 12345, -2**31, 2**32 - 5, 0])
        red = r.choice(["%s &= 0xFFFFFFFF", "%s %%= 2**64", "%s %%= 1000000007", "%s = (%s ^ (%s >> 13)) & ((1 << 62) - 1)", "%s -= 2**40", "pass", "%s = -%s"])
        acc = self.name("t")
        lines = ["%s = %s" % (x, self.intexpr()), "%s = 0" % acc,
                 "for i in range(%d):" % n,
                 "    %s = %s * %d + %d" % (x, x, mul, add),
                 "    " + red.replace("%s", x).replace("%%", "%"),
                 "    %s += %s & 0xFFFF" % (acc, x),
                 "    %s -= i" % acc]
        if r.random() < 0.3:
            lines += ["    if %s > 2**70:" % x, "        %s //= 2**33" % x]
        lines.append("print(%s, %s)" % (x, acc))
        if r.random() < 0.5:
            lines.append("print(%s == %s + 0, %s < %s + 1, -%s + %s)" % (x, x, x, x, x, x))
        return lines

    def b_int_sub(self):
        r = self.r
        v1, v2 = self.intval(), self.intval()
        exprs = ["AddInt(%d) + %d" % (v1, v2), "%d + AddInt(%d)" % (v1, v2), "AddInt(%d) - MyInt(%d)" % (v1, v2),
                 "MyInt(%d) + AddInt(%d)" % (v1, v2), "MyInt(%d) + %d" % (v1, v2), "type(MyInt(%d) + 1).__name__" % v1,
                 "MyInt(%d) == %d" % (v1, v1), "EqInt(%d) == %d" % (v1, v2), "%d == EqInt(%d)" % (v2, v1),
                 "[EqInt(%d)].count(%d)" % (v1, v2),
                 "%d in [EqInt(%d), 5]" % (v2, v1), "[10, 20, 30][%d]" % r.randint(-4, 4),
                 "(1, 2, 3)[%d:]" % r.randint(-4, 4),
                 "Num(%d) + %d" % (v1, v2), "%d + Num(%d)" % (v1, v2), "Num(%d) * Num(%d)" % (v1, v2),
                 "sum([Num(1), Num(%d)], Num(0))" % v1, "sum([MyInt(%d), %d])" % (v1, v2),
                 "MyInt(%d) < %d" % (v1, v2), "sorted([MyInt(%d), %d, MyInt(%d)])" % (v1, v2, v2 + 1),
                 "divmod(MyInt(%d), %d)" % (v1, v2 or 3), "MyInt(%d) << 3" % v1, "-MyInt(%d)" % v1,
                 "abs(MyInt(%d))" % v1, "'%%d' %% MyInt(%d)" % v1, "str(MyInt(%d))" % v1, "int(MyInt(%d)) + 1" % v1]
        return ["print(repr(%s))" % e for e in r.sample(exprs, r.randint(2, 6))]

    def b_str(self):
        r = self.r
        s, t = self.name("s"), self.name("t")
        lines = ["%s = %s" % (s, r.choice(STR_VALUES)), "%s = %s" % (t, r.choice(STR_VALUES))]
        exprs = ["%s + %s", "%s + %s + %s", "%s * 3", "%s * -1", "%s in %s", "%s == %s", "%s < %s",
                 "%s.split()", "%s.split(',')", "%s.split('a', 1)", "%s.rsplit(',', 1)", "%s.join([%s, %s, 'z'])",
                 "%s.replace('a', 'xy')", "%s.replace('', '-')", "%s.find('b')", "%s.rfind(%s)", "%s.count('a')",
                 "%s.count('')", "%s.startswith(%s)", "%s.endswith(('c', 'd'))", "%s.strip()", "%s.lstrip(' a')",
                 "%s.rstrip('\\n')", "%s.upper()", "%s.lower()", "%s.partition(',')", "%s.rpartition('l')",
                 "%s.splitlines()", "%s.isdigit()", "%s.isalpha()", "%s.isspace()", "%s.isupper()", "%s.islower()",
                 "%s.index('z')", "%s.format(1, 2)", "'<%%s|%%r>' %% (%s, %s)",
                 "f'{%s!r}|{%s}'", "%s[1:]", "%s[-2:]", "%s[:3] + %s[3:]", "%s[0]", "%s[-1]", "%s[5:2]",
                 "len(%s)", "list(%s)[:4]", "ord(%s[0]) if %s else -1", "%s.encode()", "str(%s) + 'q'",
                 "type(%s + 'x').__name__", "type(%s).__name__", "repr(%s)", "sorted(%s)[:5]", "max(%s) if %s else ''",
                 "%s.find('a', 1)", "%s.startswith('a', 1)", "'-'.join(%s)", "%s.split(%s)", "%s.rindex(%s)",
                 "%s + 5", "5 + %s", "%s * 'a'", "%s[2**31]", "%s[-2**31]", "%s[1:2**40]", "chr(65 + len(%s))"]
        for e in r.sample(exprs, r.randint(2, 7)):
            tmpl = e.replace("%%", "\0")
            vs = [r.choice([s, t]) for _ in range(tmpl.count("%s"))]
            lines.append("print(repr(%s))" % (tmpl % tuple(vs)).replace("\0", "%"))
        if r.random() < 0.3:
            u = self.name("u")
            lines += ["%s = ''" % u, "for i in range(%d):" % r.randint(1, 30),
                      "    %s = %s + str(i) + %s[:2]" % (u, u, s),
                      "    %s += ','" % u,
                      "print(len(%s), %s[-10:])" % (u, u)]
        return lines

    def b_list(self):
        r = self.r
        L = self.name("L")
        init = r.choice(["[3, 1, 2]", "[]", "list(range(%d))" % r.randint(0, 12), "MyList([5, 4, 2**31])",
                         "AppList([1])", "[2**31, -2**31, 2**63, 0, -1]", "['b', 'a', 'c']", "[Key(1), Key(2), Key(6)]",
                         "[Num(1), Num(2)]", "[[1], [2, 3]]", "[(1, 'b'), (0, 'a'), (1, 'a')]"])
        lines = ["%s = %s" % (L, init)]
        ops = ["{L}.append({i})", "{L}.append(Key(11))", "{L}.insert({n}, 9)", "{L}.insert(-1, 'x')", "print({L}.pop())",
               "print({L}.pop(0))", "print({L}.pop(-2))", "{L}.extend(range(3))", "{L}.extend({L})", "{L} += [7]", "{L} *= 2",
               "{L}.reverse()", "{L}.remove(2)", "{L}.remove(Key(7))", "print({L}.index(1))",
               "print({L}.count(2))", "print({L}.count(Key(1)))", "print(Key(16) in {L})", "{L}[0] = {i}", "{L}[-1] = 'e'",
               "del {L}[0]", "del {L}[1:3]", "{L}[1:2] = [8, 8, 8]", "{L}[:] = []", "print({L}[1:4])", "print({L}[::2])",
               "print({L}[::-1])", "print({L}[{n}])", "print({L}[2**31])", "{L}.clear()",
               "print(len({L}), bool({L}))", "print({L} == [3, 1, 2])", "print({L} < [4])", "print({L} + [0])",
               "print(type({L} + []).__name__)", "print({L} * 2)", "print(sum(x for x in {L} if type(x) is int))",
               "{L}.sort()", "{L}.sort(reverse=True)", "{L}.sort(key=lambda x: str(x))", "print(sorted({L}, key=repr))",
               "print(list(reversed({L})))", "print([x for x in {L} if x])", "print(min({L}), max({L}))",
               "print(list(enumerate({L}))[:3])", "print(list(zip({L}, 'ab')))", "print({L}.copy())",
               "for x in {L}:\n    if len({L}) < 20:\n        {L}.append(1)", "print({L})", "print(repr({L}))",
               "{L}[{n}:{n}] = list({L})", "print({L}.index({i}))", "print({i} in {L})"]
        for _ in range(r.randint(2, 8)):
            line = r.choice(ops).format(L=L, i=self.intexpr(), n=r.randint(-4, 6))
            lines.extend(line.split("\n"))
        lines.append("print(%s)" % L)
        return lines

    def b_dict(self):
        r = self.r
        d = self.name("d")
        init = r.choice(["{}", "{'a': 1, 'b': 2}", "dict(x=1, y=2)", "MyDict(a=1)", "MissDict()", "{2**31: 'big', 1: 'one'}",
                         "{Key(1): 'k1'}", "{Num(3): 3}", "dict.fromkeys('abc', 0)", "{i: i * i for i in range(6)}",
                         "{EqInt(5): 'eq'}", "{MyStr('s'): 1, 's2': 2}"])
        keys = ["'a'", "'b'", "'zz'", "1", "True", "2**31", "2**31 - 1", "-2**63", "2**64", "Key(6)", "Key(3)",
                "Num(3)", "MyStr('a')", "MyInt(1)", "(1, 2)", "EqInt(7)", "5", "''"]
        lines = ["%s = %s" % (d, init)]
        for _ in range(r.randint(2, 8)):
            k = r.choice(keys)
            op = r.choice(["%s[%s] = %s" % (d, k, self.intexpr()), "print(%s[%s])" % (d, k), "print(%s.get(%s))" % (d, k),
                           "print(%s.get(%s, -1))" % (d, k), "print(%s.pop(%s, 'none'))" % (d, k), "print(%s.pop(%s))" % (d, k),
                           "print(%s.setdefault(%s, []))" % (d, k), "del %s[%s]" % (d, k), "print(%s in %s)" % (k, d),
                           "print(sorted(%s.items(), key=repr))" % d, "print(sorted(%s.keys(), key=repr), sorted(%s.values(), key=repr))" % (d, d),
                           "%s.update({%s: 0})" % (d, k), "%s.update(%s=9)" % (d, r.choice("xyz")), "print(len(%s))" % d,
                           "print(%s == {'a': 1, 'b': 2})" % d,
                           "%s[%s] = %s.get(%s, 0) + 1" % (d, k, d, k), "print(sorted(%s, key=repr))" % d,
                           "print(sorted({**%s, 'n': 1}.items(), key=repr))" % d, "%s.clear()" % d,
                           "print(dict(%s) == %s)" % (d, d),
                           "for kk in list(%s):\n    %s[kk] = 0" % (d, d)])
            lines.extend(op.split("\n"))
        lines.append("print(sorted(%s.items(), key=repr))" % d)
        return lines

    def b_set(self):
        r = self.r
        s = self.name("S")
        lines = ["%s = %s" % (s, r.choice(["set()", "{1, 2, 3}", "set('abca')", "{2**31, 2**32, -1}", "{Key(1), Key(6), Key(2)}",
                                              "frozenset([1, 2])", "{Num(1), Num(17)}", "{EqInt(1), 2}"]))]
        for _ in range(r.randint(2, 6)):
            v = r.choice(["1", "2", "'a'", "2**31", "Key(11)", "Num(1)", "EqInt(3)", "2**64"])
            lines.append(r.choice(["%s.add(%s)" % (s, v), "%s.discard(%s)" % (s, v), "%s.remove(%s)" % (s, v),
                                   "print(%s in %s)" % (v, s), "print(len(%s))" % s,
                                   "print(sorted(%s | {1, 5}, key=repr))" % s, "print(sorted(%s & {1, 'a'}, key=repr))" % s,
                                   "print(sorted(%s - {2}, key=repr))" % s, "print(sorted(%s ^ {3}, key=repr))" % s,
                                   "print(%s <= {1, 2, 3, 'a'})" % s, "print(%s == set(%s))" % (s, s),
                                   "print(sorted(%s, key=repr))" % s]))
        return lines

    def b_class_cache(self):
        """Attribute and method loads in a loop around changes to the class."""
        r = self.r
        C, D, f, g = self.name("C"), self.name("D"), self.name("f"), self.name("g")
        lines = ["class %s:" % C, "    x = 1", "    def m(self):", "        return 'C.m'",
                 "    @property", "    def p(self):", "        return 'prop'",
                 "class %s(%s):" % (D, C), "    pass",
                 "def %s(o):" % f, "    r = []", "    for i in range(3):",
                 "        try:", "            r.append(o.x)", "        except AttributeError:", "            r.append('AE')",
                 "        try:", "            r.append(o.m())", "        except AttributeError:", "            r.append('AE')",
                 "        try:", "            r.append(o.p)", "        except AttributeError:", "            r.append('AE')",
                 "    return r",
                 "def %s(o):" % g, "    return o.x"]
        objs = ["o1", "o2"]
        lines += ["o1 = %s()" % C, "o2 = %s()" % D, "print(%s(o1), %s(o2))" % (f, f)]
        changes = ["%s.x = 2" % C, "%s.x = 'dx'" % D, "del %s.x" % C, "del %s.x" % D, "o1.x = 'inst'", "o2.x = 'inst2'",
                   "del o1.x", "o1.m = lambda: 'inst.m'", "%s.m = lambda self: 'new.m'" % C, "%s.m = lambda self: 'D.m'" % D,
                   "del %s.m" % C, "%s.p = property(lambda self: 'newprop')" % D, "%s.p = 5" % D,
                   "%s.__getattr__ = lambda self, n: 'ga:' + n" % C, "setattr(%s, 'x', 3)" % C, "delattr(o2, 'x')",
                   "%s.m = staticmethod(lambda: 'st')" % C, "%s.m = classmethod(lambda cls: cls.__name__)" % D]
        for _ in range(r.randint(2, 6)):
            lines.append(r.choice(changes))
            o = r.choice(objs)
            lines.append(r.choice(["print(%s(%s))" % (f, o), "print(%s(%s))" % (g, o), "print(getattr(%s, 'x', 'none'))" % o,
                                   "print(hasattr(%s, 'm'), hasattr(%s, 'p'))" % (o, o)]))
        return lines

    def b_calls(self):
        r = self.r
        f = self.name("f")
        defs = [["def %s(a, b=2, *args, c=3, **kw):" % f, "    return (a, b, args, c, sorted(kw.items()))"],
                ["def %s(a, b, /, c=1):" % f, "    return a + b + c"] if False else
                ["def %s(a, b=None, *, k):" % f, "    return (a, b, k)"],
                ["def %s(*args, **kw):" % f, "    return (len(args), args[-1:] , sorted(kw))"],
                ["def %s(a, b=[]):" % f, "    b.append(a)", "    return len(b)"],
                ["def %s(n):" % f, "    def inner(m):", "        return n + m", "    return inner"],
                ["def %s(x):" % f, "    c = [x]", "    def inc():", "        nonlocal x", "        x += 1", "        c.append(x)",
                 "        return x", "    return inc, c"]]
        lines = r.choice(defs)
        calls = ["%s(1)", "%s(1, 2, 3, 4)", "%s(1, c=5)", "%s(a=1)", "%s(1, k=2)", "%s(1, 2, k=3)", "%s(*[1, 2], **{'k': 4})",
                 "%s(1, b=2, z=9)", "%s()", "%s(1, 2, 3, c=4, d=5)", "%s(*range(3))", "%s(1, a=1)", "%s(**{'a': 2, 'k': 1})",
                 "%s(2**31)(2**31)", "%s(-2**30)(-1)", "%s('a')('b')", "%s(1)[0]()", "[g() for g in [%s(5)[0]] * 3]",
                 "%s(k=1, a=0)", "%s(*(), **{})", "%s(1, *[2], *[3], c=0)"]
        for c in r.sample(calls, r.randint(2, 6)):
            lines.append("try:")
            lines.append("    print(repr(_r(%s)))" % (c % f))
            lines.append("except Exception as e:")
            lines.append("    print('E', _en(e))")
        if r.random() < 0.4:
            lines += ["def rec(n):", "    return rec(n + 1) if n >= 0 else 0", "try:", "    rec(0)",
                      "except RuntimeError as e:", "    print('deep', _en(e))", "print(rec(-1))"]
        if r.random() < 0.3:
            lines += ["mk = [lambda i=i: i * 2 for i in range(4)]", "print([m() for m in mk])",
                      "print(list(map(lambda a, b=1: a - b, [5, 2**31])))"]
        return lines

    def b_gen(self):
        r = self.r
        g = self.name("gen")
        bodies = [["def %s(n):" % g, "    try:", "        for i in range(n):", "            x = yield i", "            if x:",
                   "                yield ('got', x)", "    finally:", "        print('fin')"],
                  ["def %s(n):" % g, "    yield from range(n)", "    r = yield 'end'", "    return r"],
                  ["def %s(n):" % g, "    for i in range(n):", "        try:", "            yield i", "        except ValueError:",
                   "            yield 'caught'"],
                  ["def %s(n):" % g, "    yield 1", "    raise KeyError(n)"],
                  ["def sub(n):", "    got = yield n", "    return got", "def %s(n):" % g, "    v = yield from sub(n)",
                   "    yield ('sub', v)"],
                  ["def %s(n):" % g, "    try:", "        yield n", "    except GeneratorExit:", "        print('exit')",
                   "        raise"]]
        lines = r.choice(bodies)
        lines.append("it = %s(%d)" % (g, r.randint(0, 4)))
        for _ in range(r.randint(2, 7)):
            op = r.choice(["print(next(it))", "print(it.send(None))", "print(it.send('v'))",
                           "print(it.throw(ValueError))", "print(it.throw(KeyError('k')))", "it.close()", "print(it.close())",
                           "print(list(it))", "print(sum(1 for _ in it))", "it.close()\nit = %s(%d)" % (g, r.randint(0, 4)),
                           "print([x for x in %s(3)])" % g, "print(list(zip(it, 'abc')))"])
            lines += ["try:"] + ["    " + l for l in op.split("\n")] + [
                      "except StopIteration as e:", "    print('stop', e.args)",
                      "except Exception as e:", "    print('E', _en(e))"]
        # Closed here, so that no finally clause waits for the collector.
        lines += ["try:", "    it.close()", "except Exception as e:", "    print('E', _en(e))"]
        return lines

    def b_gen_loop(self):
        """Generators driven from loops: break, nested yield from, throw into finally."""
        r = self.r
        g = self.name("gen")
        n = r.randint(0, 6)
        lines = ["def %s(n):" % g, "    t = 0", "    for i in range(n):", "        try:",
                 "            t += yield i * %d" % r.choice([1, 2**30, 2**31, -7]),
                 "        except KeyError:", "            yield 'k'", "        finally:", "            t += 1",
                 "    return t",
                 "def outer(n):", "    r = yield from %s(n)" % g, "    yield ('r', r)"]
        for _ in range(r.randint(1, 4)):
            lines += r.choice([
                ["for x in outer(%d):" % n, "    print(x)", "    if x == %d:" % r.randint(0, 3), "        break"],
                ["it = outer(%d)" % n, "try:", "    print(next(it), it.send(%d), it.throw(KeyError))" % r.randint(0, 9),
                 "    print(next(it))", "except Exception as e:", "    print('E', _en(e))", "it.close()"],
                ["print(sum(x for x in %s(%d) if type(x) is int))" % (g, n)],
                ["print([y for y in (x * 2 for x in %s(%d)) if type(y) is int])" % (g, n)],
                ["it = %s(%d)" % (g, n), "try:", "    while True:", "        print(it.send(None))",
                 "except StopIteration as e:", "    print('stop', e.args)", "it.close()"],
                ["def selfref():", "    yield next(me)", "me = selfref()", "try:", "    next(me)",
                 "except Exception as e:", "    print('E', _en(e))"],
                ["it = outer(%d)" % max(n, 1), "print(next(it))", "try:", "    it.throw(ValueError)",
                 "except ValueError:", "    print('vE')", "print(list(it))"],
            ])
        return lines

    def b_globals(self):
        """Global and built-in loads cached per instruction, around rebinding and deletion."""
        r = self.r
        gname, f = self.name("G"), self.name("use")
        lines = ["%s = %s" % (gname, self.intexpr()),
                 "def %s():" % f, "    t = []", "    for i in range(3):",
                 "        try:", "            t.append(%s)" % gname, "        except NameError:", "            t.append('NE')",
                 "        t.append(len([1, 2]))", "        t.append(abs(-2))", "    return t",
                 "print(%s())" % f]
        for _ in range(r.randint(1, 5)):
            lines += r.choice([["%s = %s" % (gname, self.intexpr())], ["globals().pop('%s', None)" % gname],
                               ["if '%s' in globals():" % gname, "    del %s" % gname],
                               ["len = lambda x: 99"], ["globals().pop('len', None)"], ["abs = str"],
                               ["if 'abs' in globals():", "    del abs"],
                               ["globals()['%s'] = 'via globals'" % gname],
                               ["def _set():", "    global %s" % gname, "    %s = 'set'" % gname, "_set()"]])
            lines.append("try:\n    print(%s())\nexcept Exception as e:\n    print('E', _en(e))" % f)
        # Leave the built-ins as they were for the blocks that follow.
        lines += ["globals().pop('len', None)", "globals().pop('abs', None)"]
        return [l2 for l in lines for l2 in l.split("\n")]

    def b_sort(self):
        r = self.r
        L = self.name("L")
        init = r.choice(["[%s]" % ", ".join(str(self.intval()) for _ in range(r.randint(0, 12))),
                         "[Lt(%d) for %s in range(10)]" % (0, "_") if False else
                         "[Lt(i * 7 % 11) for i in range(" + str(r.randint(0, 15)) + ")]",
                         "[BadLt(i) for i in (5, 1, 3, 2)]", "[MyInt(i * 37 % 5) for i in range(9)]",
                         "['b', 'A', 'a', 'B', '', 'ab']", "[1, 'a', 2]", "[(2, 'x'), (1, 'y'), (2, 'a')]",
                         "[2**31 + i * (-1) ** i for i in range(8)]", "list(range(20, 0, -3))"])
        lines = ["%s = %s" % (L, init)]
        key = r.choice(["", "key=repr", "key=lambda x: -x if type(x) is int else 0", "reverse=True",
                        "key=str, reverse=True", "key=lambda x: (repr(x)[-1], repr(x))"])
        lines += ["try:", "    %s.sort(%s)" % (L, key), "    print(%s)" % L, "except Exception as e:", "    print('E', _en(e))",
                  "try:", "    print(sorted(%s, %s))" % (L, key), "except Exception as e:", "    print('E', _en(e))"]
        if r.random() < 0.5:
            lines += ["try:", "    print(min(%s), max(%s))" % (L, L), "except Exception as e:", "    print('E', _en(e))"]
        return lines

    def b_exc(self):
        r = self.r
        fn = self.name("h")
        bad = r.choice(["1 + 'a'", "[1][5]", "{}['k']", "None.x", "int('z')", "1 // 0", "2**64 % 0", "'a' * 'b'",
                        "[].pop()", "(1, 2)[2**31]", "'abc'.index('z')", "undefined_name", "1 << -1", "chr(-1)",
                        "{}.popitem()", "list(1)", "len(5)", "next(iter([]))", "MyInt(1) + 'x'", "Num(1) + 'x'",
                        "[Lt(1), 1].sort()", "object().missing"])
        lines = ["def %s(v):" % fn, "    try:", "        if v:", "            return %s" % bad, "        return 'ok'",
                 "    except (TypeError, KeyError) as e:", "        return ('caught', _en(e))", "    finally:",
                 "        print('finally', v)",
                 "for v in (0, 1):", "    try:", "        print(%s(v))" % fn, "    except Exception as e:", "        print('E', _en(e))"]
        if r.random() < 0.4:
            lines += ["try:", "    try:", "        %s" % bad, "    except Exception:", "        raise ValueError('re')",
                      "except ValueError as e:", "    print('chain', e.args)"]
        return lines

    BLOCKS = ["b_int_binop", "b_int_binop", "b_int_unary", "b_int_loop", "b_int_sub", "b_str", "b_str", "b_list",
              "b_list", "b_dict", "b_dict", "b_set", "b_class_cache", "b_calls", "b_gen", "b_gen", "b_gen_loop", "b_globals", "b_sort",
              "b_exc"]

    def block(self):
        """One independent block: its lines run under a try, at module level or in a function."""
        r = self.r
        body = getattr(self, r.choice(self.BLOCKS))()
        if r.random() < 0.4:
            fn = self.name("_blk")
            inner = ["def %s():" % fn] + ["    " + l for l in body] + ["%s()" % fn]
        else:
            inner = body
        return ["try:"] + ["    " + l for l in inner] + ["except Exception as e:", "    print('E', _en(e))"]

    def program(self, nblocks):
        blocks = [self.block() for _ in range(nblocks)]
        tail = None
        if self.r.random() < 0.15:
            # An uncaught error raised inside a function: the traceback lines must agree.
            tail = ["def _tail(n):", "    if n:", "        return _tail(n - 1)",
                    "    return %s" % self.r.choice(["1 + 'a'", "[1][5]", "{}['k']", "1 // 0", "int('q')", "MyInt(3) + None"]),
                    "_tail(2)"]
        return blocks, tail


def render(blocks, tail):
    out = [PRELUDE]
    for b in blocks:
        out.append("\n".join(b) + "\n")
    if tail:
        out.append("\n".join(tail) + "\n")
    return "".join(out)


def run(cmd, path, timeout):
    try:
        p = subprocess.run(cmd + [path.name], cwd=path.parent, capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, b"", b"(timed out)"
    return p.returncode, p.stdout.replace(b"\r\n", b"\n"), p.stderr


TB_LINE = re.compile(rb'line (\d+)')


def verdict(korvane, src, workdir, timeout):
    """None when both agree; else a short text naming the kind of failure."""
    path = workdir / "prog.py"
    path.write_text(src)
    ok = subprocess.run([sys.executable, "-c", "import sys; compile(open(sys.argv[1]).read(), 'p', 'exec')", str(path)],
                        capture_output=True)
    if ok.returncode:
        return "skip"
    kst, kout, kerr = run([korvane, "run"], path, timeout)
    if kst is None:
        return "timeout"
    if kst < 0 or kst >= 128:
        return "signal"
    if any(s in kerr for s in SANITIZER_REPORTS):
        return "sanitizer"
    pst, pout, perr = run([sys.executable, "-B"], path, timeout * 4)
    if pst is None:
        return "skip"
    if pst != kst:
        return "status"
    if pout != kout:
        return "output"
    if pst != 0 and TB_LINE.findall(perr) != TB_LINE.findall(kerr):
        return "traceback"
    return None


def shrink(korvane, blocks, tail, kind, workdir, timeout):
    def fails(bs, t):
        return verdict(korvane, render(bs, t), workdir, timeout) == kind

    if tail is not None and fails(blocks, None):
        tail = None
    # Whole blocks first, then single lines inside the remaining blocks.
    i = 0
    while i < len(blocks):
        if fails(blocks[:i] + blocks[i + 1:], tail):
            blocks = blocks[:i] + blocks[i + 1:]
        else:
            i += 1
    for bi in range(len(blocks)):
        j = 1
        while j < len(blocks[bi]) - 2:
            cand = blocks[bi][:j] + blocks[bi][j + 1:]
            trial = blocks[:bi] + [cand] + blocks[bi + 1:]
            if fails(trial, tail):
                blocks = trial
            else:
                j += 1
    return blocks, tail


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--korvane", default="build/korvane", help="interpreter to test (default build/korvane)")
    ap.add_argument("--seed", type=int, default=1, help="first seed; program k uses seed+k")
    ap.add_argument("--count", type=int, default=None,
                    help="number of programs (default 300, or 5000 when KORVANE_SOAK=1)")
    ap.add_argument("--blocks", type=int, default=6, help="blocks per program")
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds per Korvane run")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--out", default=None, help="folder for shrunk failing programs (default: a temporary folder)")
    ap.add_argument("--no-shrink", action="store_true")
    ap.add_argument("--max-failures", type=int, default=10, help="stop after this many failing programs")
    ap.add_argument("--print", dest="print_seed", type=int, default=None, help="print the program of one seed and exit")
    ap.add_argument("--avoided", action="store_true", help="list the dialect differences the generator avoids")
    args = ap.parse_args()
    if args.avoided:
        sys.stdout.write(DIALECT_AVOIDED)
        return 0
    if args.print_seed is not None:
        sys.stdout.write(render(*Gen(random.Random(args.print_seed)).program(args.blocks)))
        return 0
    soak = os.environ.get("KORVANE_SOAK") == "1"
    count = args.count if args.count is not None and not soak else (5000 if soak else 300)
    korvane = os.path.abspath(args.korvane)
    out = pathlib.Path(args.out or tempfile.mkdtemp(prefix="difftest-"))
    out.mkdir(parents=True, exist_ok=True)

    import concurrent.futures
    failures = []

    def one(seed):
        blocks, tail = Gen(random.Random(seed)).program(args.blocks)
        with tempfile.TemporaryDirectory() as d:
            kind = verdict(korvane, render(blocks, tail), pathlib.Path(d), args.timeout)
            if kind in (None, "skip"):
                return seed, None, None
            if not args.no_shrink:
                blocks, tail = shrink(korvane, blocks, tail, kind, pathlib.Path(d), args.timeout)
        return seed, kind, render(blocks, tail)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for seed, kind, src in pool.map(one, range(args.seed, args.seed + count)):
            if kind is None:
                continue
            name = out / ("seed%d_%s.py" % (seed, kind))
            name.write_text(src)
            failures.append(name)
            print("FAIL seed %d (%s): %s" % (seed, kind, name), flush=True)
            if len(failures) >= args.max_failures:
                pool.shutdown(wait=False, cancel_futures=True)
                break
    print("%d programs from seed %d, %d failed" % (count, args.seed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
