#!/usr/bin/env python3
"""Runs every Python-source test both as source and precompiled.

Each test of tests/py is copied, with the rest of its folder, into a scratch
folder as the module t_case, and a wrapper program that imports it runs on
the simulated board twice: once with t_case.py, once with only t_case.qnb
made by korvane-compile (named t_case.py in its tracebacks).  Both runs
must print the same bytes and end with the same status.
"""

import argparse
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

WRAPPER = "import t_case\n"


def run(cmd, cwd):
    try:
        result = subprocess.run(cmd, capture_output=True, timeout=120, cwd=cwd, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, b"(timed out)\n", b""
    return result.returncode, result.stdout, result.stderr


def check(korvane, compiler, test):
    with tempfile.TemporaryDirectory(prefix="qnb-") as scratch:
        work = pathlib.Path(scratch) / "drive"
        shutil.copytree(test.parent, work)
        shutil.copy(test, work / "t_case.py")
        (work / "wrap_main.py").write_text(WRAPPER)
        source = run([korvane, "run", "wrap_main.py"], work)
        status, out, err = run([compiler, "t_case.py", "-o", "t_case.qnb", "-s", "t_case.py"], work)
        if status != 0:
            return False, b"korvane-compile failed: " + out + err
        (work / "t_case.py").unlink()
        compiled = run([korvane, "run", "wrap_main.py"], work)
        if source[:2] != compiled[:2]:
            return False, b"--- as source (status %r)\n%s--- as .qnb (status %r)\n%s" % (
                source[0], source[1], compiled[0], compiled[1])
        return True, b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("root")
    parser.add_argument("only", nargs="*")
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    compiler = os.path.abspath(args.compiler)
    root = pathlib.Path(args.root)
    tests = sorted(p for p in root.rglob("*.py")
                   if p.parent != root and "modules" not in p.relative_to(root).parts[:-1])
    if args.only:
        tests = [t for t in tests if any(o in str(t) for o in args.only)]
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
        for test, (ok, detail) in zip(tests, pool.map(lambda t: check(korvane, compiler, t), tests)):
            if not ok:
                failed.append(test)
                sys.stdout.write("FAIL %s\n%s\n" % (test, detail.decode(errors="replace")))
    print("%d tests run as source and as .qnb, %d differ" % (len(tests), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
