#!/usr/bin/env python3
"""Generates the built-in interned-string pools.

The static pool has a fixed order because precompiled modules refer to its
entries by number.  The main pool holds every other text the sources name
as QN_QSTR_<identifier>, plus the texts listed in py/qstrdefs.txt (one
Python string literal per line, for texts that are not identifiers), sorted
in ascending byte order so that lookups can use binary search.

Outputs: a header with the enumeration, a source with both pools, and a JSON
list of all built-in texts (index = qstr) for the message compressor.
"""

import ast
import json
import re
import sys

from generated import c_string, write_if_changed

# qstr 0 is the null qstr, 1 the empty text.  This order is a stored format.
STATIC_POOL = [
    "", "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__",
    "__class__", "__delitem__", "__enter__", "__exit__", "__getattr__",
    "__getitem__", "__hash__", "__init__", "__int__", "__iter__", "__len__",
    "__main__", "__module__", "__name__", "__new__", "__next__",
    "__qualname__", "__repr__", "__setitem__", "__str__", "ArithmeticError",
    "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError",
    "IndentationError", "IndexError", "KeyError", "KeyboardInterrupt",
    "LookupError", "MemoryError", "NameError", "NoneType",
    "NotImplementedError", "OSError", "OverflowError", "RuntimeError",
    "StopIteration", "SyntaxError", "SystemExit", "TypeError", "ValueError",
    "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool",
    "builtins", "bytearray", "bytecode", "bytes", "callable", "chr",
    "classmethod", "clear", "close", "const", "copy", "count", "dict", "dir",
    "divmod", "end", "endswith", "eval", "exec", "extend", "find", "format",
    "from_bytes", "get", "getattr", "globals", "hasattr", "hash", "id",
    "index", "insert", "int", "isalpha", "isdigit", "isinstance", "islower",
    "isspace", "issubclass", "isupper", "items", "iter", "join", "key",
    "keys", "len", "list", "little", "locals", "lower", "lstrip", "main",
    "map", "quarn", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace",
    "repr", "reverse", "rfind", "rindex", "round", "rsplit", "rstrip",
    "self", "send", "sep", "set", "setattr", "setdefault", "sort", "sorted",
    "split", "start", "startswith", "staticmethod", "step", "stop", "str",
    "strip", "sum", "super", "throw", "to_bytes", "tuple", "type", "update",
    "upper", "utf-8", "value", "values", "write", "zip", "<dictcomp>",
    "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__", "__add__",
    "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__",
    "__gt__", "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__",
    "__lt__", "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__",
    "__or__", "__pos__", "__pow__", "__radd__", "__rand__", "__rfloordiv__",
    "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__", "__ror__",
    "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__",
    "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
]
assert len(STATIC_POOL) == 217, len(STATIC_POOL)

NAMED_CHARS = {
    " ": "space", "*": "star", "/": "slash", "<": "lt", ">": "gt",
    "-": "hyphen", ".": "dot", ":": "colon", "\n": "0x0a",
}


def enumerator(text):
    """The enumerator naming a text: identifiers stand for themselves."""
    out = []
    for ch in text:
        if ch.isalnum() and ord(ch) < 128 or ch == "_":
            out.append(ch)
        else:
            out.append("_%s_" % NAMED_CHARS.get(ch, "0x%02x" % ord(ch)))
    return "QN_QSTR_" + "".join(out)


def compute_hash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    return (h & 0xFF) or 1


NAME_RE = re.compile(r"\bQN_QSTR_(\w*)")


def scan(paths, extra_file):
    texts = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for m in NAME_RE.finditer(f.read()):
                texts.add(m.group(1))
    by_enum = {enumerator(t): t for t in STATIC_POOL[1:]}
    if extra_file:
        with open(extra_file, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    t = ast.literal_eval(line)
                    by_enum[enumerator(t)] = t
                    texts.add(t)
    result = set()
    for t in texts:
        # A scanned name may be the enumerator of a non-identifier text.
        result.add(by_enum.get("QN_QSTR_" + t, t))
    return result




def pool_source(name, prev, total_prev_len, is_sorted, texts):
    hashes = ", ".join(str(compute_hash(t.encode())) for t in texts)
    lengths = ", ".join(str(len(t.encode())) for t in texts)
    lines = [
        "static const qstr_hash_t %s_hashes[] = {%s};" % (name, hashes),
        "static const qstr_len_t %s_lengths[] = {%s};" % (name, lengths),
        "const qstr_pool_t %s = {" % name,
        "    .prev = %s," % prev,
        "    .total_prev_len = %d," % total_prev_len,
        "    .is_sorted = %d," % is_sorted,
        "    .alloc = 10,",
        "    .len = %d," % len(texts),
        "    .hashes = %s_hashes," % name,
        "    .lengths = %s_lengths," % name,
        "    .qstrs = {",
    ]
    lines += ["        %s," % c_string(t.encode("utf-8")) for t in texts]
    lines.append("    },")
    lines.append("};")
    return "\n".join(lines)




def main():
    out_header, out_source, out_json, extra = sys.argv[1:5]
    sources = sys.argv[5:]
    static_set = set(STATIC_POOL)
    main_pool = sorted((t for t in scan(sources, extra) if t not in static_set),
                       key=lambda t: t.encode("utf-8"))
    for t in main_pool:
        if len(t.encode()) > 255:
            sys.exit("interned text too long: %r" % t)
    all_texts = STATIC_POOL + main_pool

    header = ["// Generated by tools/makeqstrdata.py; do not edit.", "#pragma once", "enum : qstr {"]
    header.append("    QN_QSTRnull = 0,")
    seen = set()
    for i, t in enumerate(all_texts):
        if i == 0:
            continue
        name = enumerator(t)
        if name in seen:
            sys.exit("two texts share the enumerator %s" % name)
        seen.add(name)
        header.append("    %s = %d," % (name, i))
    header.append("    QN_QSTRnumber_of_static = %d," % len(STATIC_POOL))
    header.append("    QN_QSTRnumber_of = %d," % len(all_texts))
    header.append("};")
    write_if_changed(out_header, "\n".join(header) + "\n")

    source = [
        "// Generated by tools/makeqstrdata.py; do not edit.",
        '#include "py/qstr.h"',
        pool_source("qstr_static_pool", "nullptr", 0, 0, STATIC_POOL),
        pool_source("qstr_main_pool", "&qstr_static_pool", len(STATIC_POOL), 1, main_pool),
    ]
    write_if_changed(out_source, "\n".join(source) + "\n")
    write_if_changed(out_json, json.dumps(all_texts) + "\n")


if __name__ == "__main__":
    main()
