#!/usr/bin/env python3
"""Fails when a source includes a header of a layer it must not depend on.

The interpreter core (py/) includes only itself and generated headers; only
the port (ports/) and the stand-in (sim/) include Zephyr's headers; nothing
but the stand-in itself includes the stand-in's own headers.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)

RULES = [
    # (directory, forbidden include prefixes)
    ("py", ["ports/", "supervisor/", "shared/", "shared-bindings/", "shared-module/", "extmod/", "sim/", "zephyr/", "lib/"]),
    ("extmod", ["ports/", "sim/", "zephyr/"]),
    ("shared", ["ports/", "sim/", "zephyr/"]),
    ("shared-bindings", ["sim/", "zephyr/"]),
    ("shared-module", ["sim/", "zephyr/"]),
    ("supervisor", ["sim/", "zephyr/"]),
    ("ports", ["sim/"]),
    # Libraries we wrote for the firmware stand on their own.
    ("lib", ["py/", "ports/", "supervisor/", "shared/", "shared-bindings/", "shared-module/", "extmod/", "sim/", "zephyr/"]),
]


def main():
    root = pathlib.Path(sys.argv[1])
    bad = []
    for directory, forbidden in RULES:
        for path in sorted((root / directory).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if any(header.startswith(prefix) for prefix in forbidden):
                    bad.append("%s includes %s" % (path.relative_to(root), header))
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
