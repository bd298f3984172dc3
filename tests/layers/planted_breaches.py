#!/usr/bin/env python3
"""The layer checks see breaches: each one planted in a copy of the tree (or
of the core's library) must make its check fail, and the unplanted copy must
pass.

usage: planted_breaches.py --check-layers SCRIPT --check-symbols SCRIPT
                           --hal HEADER --core LIBRARY ROOT
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

# (what is planted, file, line added at its top)
HEADER_BREACHES = [
    ("a host header in the core", "py/vm.cpp", "#include <unistd.h>"),
    ("a thread header in the core", "py/gc.cpp", "#include <pthread.h>"),
    ("a host stream header in the supervisor", "supervisor/shared/serial.cpp", "#include <cstdio>"),
    ("the stand-in including the port", "sim/zephyr/kernel.cpp", '#include "ports/zephyr/supervisor/port.h"'),
    ("the stand-in including the core", "sim/zephyr/kernel.cpp", '#include "py/obj.h"'),
    ("the core including the supervisor", "py/runtime.cpp", '#include "supervisor/shared/serial.h"'),
    ("the port including the stand-in's own headers", "ports/zephyr/supervisor/port_heap.cpp",
     '#include "sim/board/memory_map.h"'),
    ("the entry including the stand-in", "main.cpp", '#include "sim/host/app_entry.h"'),
]

# (what is planted, C++ source of an object added to a copy of the core)
SYMBOL_BREACHES = [
    ("a call from the core to a supervisor function", 'void serial_init(); void planted() { serial_init(); }'),
    ("a host call from the core", '#include <unistd.h>\nvoid planted() { sleep(1); }'),
]


def copy_sources(root, dest):
    for folder in ["py", "lib", "extmod", "shared", "shared-module", "shared-bindings", "supervisor", "ports",
                   "sim"]:
        if (root / folder).is_dir():
            shutil.copytree(root / folder, dest / folder,
                            ignore=lambda d, names: [n for n in names if n.endswith((".py", ".txt", ".md"))])
    shutil.copy(root / "main.cpp", dest / "main.cpp")


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check-layers", required=True)
    parser.add_argument("--check-symbols", required=True)
    parser.add_argument("--hal", required=True)
    parser.add_argument("--core", required=True)
    parser.add_argument("root")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        tree = pathlib.Path(tmp) / "tree"
        tree.mkdir()
        copy_sources(root, tree)
        if run([sys.executable, args.check_layers, str(tree)]).returncode != 0:
            failures.append("the unplanted copy of the tree fails the layer check")
        for what, name, line in HEADER_BREACHES:
            path = tree / name
            original = path.read_text(encoding="utf-8")
            path.write_text(line + "\n" + original, encoding="utf-8")
            result = run([sys.executable, args.check_layers, str(tree)])
            if result.returncode == 0 or name not in result.stdout:
                failures.append("not caught: %s (%s)" % (what, name))
            path.write_text(original, encoding="utf-8")

        symbol_check = [sys.executable, args.check_symbols, "--hal", args.hal, "--core"]
        if run(symbol_check + [args.core]).returncode != 0:
            failures.append("the core's library itself fails the symbol check")
        for i, (what, source) in enumerate(SYMBOL_BREACHES):
            src = pathlib.Path(tmp) / ("planted%d.cpp" % i)
            obj = src.with_suffix(".o")
            lib = pathlib.Path(tmp) / ("libplanted%d.a" % i)
            src.write_text(source + "\n", encoding="utf-8")
            compiled = run(["g++", "-m32", "-c", str(src), "-o", str(obj)])
            if compiled.returncode != 0:
                failures.append("could not build the planted object: " + compiled.stderr.strip())
                continue
            shutil.copy(args.core, lib)
            run(["ar", "rs", str(lib), str(obj)])
            if run(symbol_check + [str(lib)]).returncode == 0:
                failures.append("not caught: %s" % what)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
