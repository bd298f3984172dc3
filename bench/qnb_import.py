#!/usr/bin/env python3
"""Times importing a module of about 20 KB as a precompiled .qnb against
compiling its source, on the simulated board.

    bench/qnb_import.py [--build BUILD]

Generates the module, compiles it with BUILD/korvane-compile, and runs a
program that imports it repeatedly (dropping it from sys.modules between
imports) once with only the source and once with only the .qnb beside it.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROUNDS = 50


def module_source(target_bytes=20000):
    parts = []
    i = 0
    while sum(map(len, parts)) < target_bytes:
        parts.append(
            f"def func_{i}(a, b={i}, *args, **kw):\n"
            f"    total = 0\n"
            f"    for k in range(a):\n"
            f"        if k % 3 == {i % 3}:\n"
            f"            total += k * b\n"
            f"        else:\n"
            f"            total -= len(args) + len(kw)\n"
            f"    return [total, 'name_{i}', {i}.5, (1, 2, {i})]\n\n"
            f"class Class_{i}:\n"
            f"    value = {i}\n"
            f"    def method(self, x):\n"
            f"        try:\n"
            f"            return {{k: x for k in range(self.value % 5)}}\n"
            f"        except KeyError as e:\n"
            f"            return e\n\n")
        i += 1
    return "".join(parts)


# The board build has no clock module here: the host times whole runs, and
# a run with no imports is subtracted.
PROGRAM = """import sys
for i in range(ROUNDS):
    import bigmod
    del sys.modules['bigmod']
    del bigmod
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        src = module_source()
        (work / "bigmod.py").write_text(src)
        (work / "main.py").write_text(PROGRAM.replace("ROUNDS", str(ROUNDS)))
        (work / "empty.py").write_text(PROGRAM.replace("ROUNDS", "0"))
        subprocess.run([build / "korvane-compile", "bigmod.py"], cwd=work, check=True)
        qnb_size = (work / "bigmod.qnb").stat().st_size
        os.rename(work / "bigmod.qnb", work / "bigmod.qnb.off")

        def run(program):
            start = time.perf_counter()
            subprocess.run([build / "korvane", "run", program], cwd=work, capture_output=True, check=True)
            return time.perf_counter() - start

        def timed():
            return (min(run("main.py") for _ in range(3)) - min(run("empty.py") for _ in range(3))) / ROUNDS * 1e3

        source_ms = timed()
        os.rename(work / "bigmod.py", work / "bigmod.py.off")
        os.rename(work / "bigmod.qnb.off", work / "bigmod.qnb")
        qnb_ms = timed()
        print(f"source {len(src)} bytes: {source_ms:.2f} ms per import (lex, parse, compile, run)")
        print(f"precompiled {qnb_size} bytes: {qnb_ms:.2f} ms per import (load, verify, run)")
        print(f"ratio {source_ms / qnb_ms:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
