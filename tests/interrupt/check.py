#!/usr/bin/env python3
"""A running program reacts to the console's interrupt character.

Each program below loops without end; the interrupt (the terminal's Ctrl-C,
delivered as the interrupt signal) must end it with KeyboardInterrupt
promptly, with exit status 130.  A second run afterwards must work.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

PROGRAMS = {
    "tight while loop": "while True:\n    pass\n",
    "loop calling a function": "def f(x):\n    return x + 1\nn = 0\nwhile True:\n    n = f(n)\n",
    "loop inside try/finally": "while True:\n    try:\n        pass\n    finally:\n        pass\n",
    "caught and re-entered": (
        "while True:\n"
        "    try:\n"
        "        while True:\n"
        "            pass\n"
        "    except ValueError:\n"
        "        pass\n"
    ),
    "generator pipeline": "def g():\n    while True:\n        yield 1\nfor x in g():\n    pass\n",
    "generators delegating and sent to": (
        "def leaf():\n"
        "    while True:\n"
        "        yield 1\n"
        "def mid():\n"
        "    yield from leaf()\n"
        "def sink():\n"
        "    while True:\n"
        "        x = yield\n"
        "s = sink()\n"
        "next(s)\n"
        "for x in mid():\n"
        "    s.send(x)\n"
    ),
}


def run_interrupted(korvane, source):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "code.py")
        with open(path, "w") as f:
            f.write(source)
        # The traceback of the uncaught interrupt goes to standard error.
        proc = subprocess.Popen([korvane, "run", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        try:
            _, out = proc.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return None, b"", None
        return proc.returncode, out, time.monotonic() - sent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    failed = 0
    for name, source in PROGRAMS.items():
        status, out, delay = run_interrupted(args.korvane, source)
        ok = status == 130 and b"KeyboardInterrupt" in out
        if not ok:
            failed += 1
            print("FAIL %s: status %r, output %r" % (name, status, out[-200:]))
        else:
            print("ok   %s (ended %.0f ms after the interrupt)" % (name, delay * 1000))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "code.py")
        with open(path, "w") as f:
            f.write("print(1 + 1)\n")
        result = subprocess.run([args.korvane, "run", path], capture_output=True, timeout=10)
        if result.returncode != 0 or result.stdout.strip() != b"2":
            failed += 1
            print("FAIL run after interrupts: %r" % (result.stdout,))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
