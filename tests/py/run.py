#!/usr/bin/env python3
"""Runs the Python-source tests on the simulated board.

Each test is a .py file under a subdirectory of this one.  Its expected
console output is the .exp file beside it when there is one; otherwise it is
what CPython prints for the same file, so a test written in the common
dialect needs no expectation file.  The exit status must match too: CPython's
when the output does, otherwise the number in a .status file beside the .exp
(0 when there is none; 1 means the program ends with an uncaught exception).
A report of AddressSanitizer or UndefinedBehaviorSanitizer on stderr fails
the test whatever its output, since such a report may come after it.  Tests run in parallel; a name on the
command line after the root limits the run to files whose path contains it.

Files below a directory named "modules" are not tests: they are modules that
tests import (a test imports them as the package "modules", a directory
beside it).
"""

import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys


SANITIZER_REPORTS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:")


def run(cmd, cwd):
    try:
        result = subprocess.run(cmd, capture_output=True, timeout=120, cwd=cwd, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, b"(timed out)\n", b""
    return result.returncode, result.stdout.replace(b"\r\n", b"\n"), result.stderr


def check(korvane, test):
    exp_file = test.with_suffix(".exp")
    if exp_file.exists():
        expected = exp_file.read_bytes()
        status_file = test.with_suffix(".status")
        expected_status = int(status_file.read_text()) if status_file.exists() else 0
    else:
        # -B: no bytecode caches beside the modules a test imports.
        expected_status, expected, _ = run([sys.executable, "-B", test.name], test.parent)
    status, actual, errors = run([korvane, "run", test.name], test.parent)
    if status != expected_status or any(r in errors for r in SANITIZER_REPORTS):
        return False, expected + b"(exit status %r)\n" % (expected_status,), \
            actual + b"(exit status %r)\n" % (status,) + errors
    return actual == expected, expected, actual


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("root")
    parser.add_argument("only", nargs="*")
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    root = pathlib.Path(args.root)
    tests = sorted(p for p in root.rglob("*.py")
                   if p.parent != root and "modules" not in p.relative_to(root).parts[:-1])
    if args.only:
        tests = [t for t in tests if any(o in str(t) for o in args.only)]
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for test, (ok, expected, actual) in zip(tests, pool.map(lambda t: check(korvane, t), tests)):
            if not ok:
                failed.append(test)
                sys.stdout.write("FAIL %s\n--- expected\n%s--- got\n%s" % (
                    test, expected.decode(errors="replace"), actual.decode(errors="replace")))
    print("%d Python-source tests, %d failed" % (len(tests), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
