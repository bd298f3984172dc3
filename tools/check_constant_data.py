#!/usr/bin/env python3
"""Fails when a library runs start-up code to build its tables.

Type objects, method tables and interned-string pools must be constant data
in the image, so no object file of the interpreter core may carry a static
initialiser function.
"""

import subprocess
import sys


def main():
    failed = False
    for library in sys.argv[1:]:
        out = subprocess.run(["nm", "-A", library], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if "_GLOBAL__sub_I" in line:
                print("start-up code in", line)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
