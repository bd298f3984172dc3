#!/usr/bin/env python3
"""Runs the Python-source tests on the simulated board.

Each test is a .py file; its expected console output is in the .exp file
beside it.  A test without an .exp file is skipped.
"""

import argparse
import pathlib
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("root")
    args = parser.parse_args()
    tests = sorted(pathlib.Path(args.root).rglob("*.py"))
    tests = [t for t in tests if t.name != "run.py" and t.with_suffix(".exp").exists()]
    failed = []
    for test in tests:
        expected = test.with_suffix(".exp").read_text()
        result = subprocess.run([args.korvane, "--run", str(test)], capture_output=True, text=True, timeout=60)
        actual = result.stdout.replace("\r\n", "\n")
        if actual != expected:
            failed.append(test)
            print("FAIL %s\n--- expected\n%s--- got\n%s" % (test, expected, actual))
    print("%d Python-source tests, %d failed" % (len(tests), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
