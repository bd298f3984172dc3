#!/usr/bin/env python3
"""Storage tests on the simulated board, each in a scratch folder that is
the board's drive.

Each .py file here runs on the board; its console output must equal the
.exp file beside it, or, without one, what CPython prints for it in a
scratch folder of its own.  Then the settings table: each row is a
settings.toml text and a key; the board's os.getenv must give the expected
text, and for rows that are valid TOML the value must agree with tomllib.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import tomllib

# (file text, key, expected os.getenv result or None)
SETTINGS = [
    ('A = "a\\tb"\n', "A", "a\tb"),
    ('A = "\\u00e9"\n', "A", "\u00e9"),
    ('A = "\\U0001F600"\n', "A", "\U0001F600"),
    ('A = "\\U00110000"\n', "A", None),
    ('A = "x\\"y\\\\z"\n', "A", 'x"y\\z'),
    ("A = 12 # twelve\n", "A", "12"),
    ("A = 0x10\n", "A", "0x10"),
    ("A = 010\n", "A", "010"),
    ("A = 1.5\n", "A", "1.5"),
    ("A = true\n", "A", "true"),
    ('[table]\nA = "in table"\n', "A", None),
    ('B = 1\n[t]\nA = 2\n', "B", "1"),
    ("A =\n", "A", None),
    ('A = "x" extra\n', "A", None),
    ('A = "unterminated\n', "A", None),
    ("AB = 1\n", "A", None),
    ("A = 1\nAB = 2\n", "AB", "2"),
    ("# A = 1\n", "A", None),
    ("\nA = 1\n", "A", "1"),
    ("\n\n  \nB = 2\nA = 3\n", "A", "3"),
    ("X = 1\n\nA = 4\n", "A", "4"),
    ('A = "spaced"   # comment\n', "A", "spaced"),
    ("A = text with spaces   \n", "A", "text with spaces"),
    ("  A  =  7\n", "A", "7"),
    ("A = 1\r\nB = 2\r\n", "A", "1"),
    ("", "A", None),
]


def run(cmd, cwd):
    result = subprocess.run(cmd, capture_output=True, timeout=120, cwd=cwd, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.replace(b"\r\n", b"\n"), result.stderr


def program_tests(korvane, root, failures):
    for test in sorted(root.glob("*.py")):
        if test.name == "run.py":
            continue
        exp = test.with_suffix(".exp")
        with tempfile.TemporaryDirectory() as board, tempfile.TemporaryDirectory() as host:
            shutil.copy(test, board)
            status, actual, err = run([korvane, "run", str(pathlib.Path(board) / test.name)], board)
            if exp.exists():
                expected = exp.read_bytes()
            else:
                shutil.copy(test, host)
                _, expected, _ = run([sys.executable, "-B", test.name], host)
            if status != 0 or actual != expected:
                failures.append("%s (status %d)\n--- expected\n%s--- got\n%s%s" % (
                    test.name, status, expected.decode(), actual.decode(), err.decode(errors="replace")[-400:]))


def settings_tests(korvane, failures):
    with tempfile.TemporaryDirectory() as board:
        program = pathlib.Path(board) / "probe.py"
        program.write_text("import os, sys\nprint(repr(os.getenv(sys.argv[1] if len(sys.argv) > 1 else KEY)))\n")
        for text, key, expected in SETTINGS:
            (pathlib.Path(board) / "settings.toml").write_bytes(text.encode())
            program.write_text("import os\nprint(repr(os.getenv(%r)))\n" % key)
            _, out, _ = run([korvane, "run", str(program)], board)
            got = out.decode().strip()
            if got != repr(expected):
                failures.append("settings %r key %s: expected %r, got %s" % (text, key, expected, got))
            try:
                table = tomllib.loads(text)
            except tomllib.TOMLDecodeError:
                continue
            value = table.get(key)
            if isinstance(value, (dict, list)):
                continue
            if value is None:
                agrees = expected is None
            elif isinstance(value, bool):
                agrees = expected == str(value).lower()
            elif isinstance(value, int):
                agrees = expected is not None and int(expected, 0) == value
            elif isinstance(value, float):
                agrees = expected is not None and float(expected) == value
            else:
                agrees = expected == value
            if not agrees:
                failures.append("settings %r key %s: tomllib reads %r, the board %r" % (text, key, value, expected))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("root")
    args = parser.parse_args()
    failures = []
    args.korvane = str(pathlib.Path(args.korvane).resolve())
    program_tests(args.korvane, pathlib.Path(args.root), failures)
    settings_tests(args.korvane, failures)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
