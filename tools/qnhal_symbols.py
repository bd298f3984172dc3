#!/usr/bin/env python3
"""Prints the names py/qnhal.h declares: what the interpreter core may need
from the layers around it, one name a line.

usage: qnhal_symbols.py QNHAL_HEADER
"""

import re
import sys

# A declaration of a function or an object: type words, then the name, then
# "(" or ";".  Types, enumerators and macros are not link names.
DECLARATION = re.compile(r"^(?:extern\s+)?(?:const\s+)?[A-Za-z_][\w\s\*&]*?[\s\*&]([a-z_]\w*)\s*(?:\(|;)", re.M)


def names(text):
    text = re.sub(r"//.*", "", text)
    text = re.sub(r"^\s*(#|typedef|struct|enum|}).*$", "", text, flags=re.M)
    text = re.sub(r"\{[^{}]*\}", "", text)
    return [n for n in DECLARATION.findall(text) if n not in ("extern",)]


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stdout if len(sys.argv) == 2 else sys.stderr)
        return 0 if len(sys.argv) == 2 else 2
    with open(sys.argv[1], encoding="utf-8") as f:
        for name in names(f.read()):
            print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
