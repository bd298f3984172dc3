#!/usr/bin/env python3
"""Resets into safe mode keep their reason across the simulated reset, so a
fault restarts the board once, in safe mode, instead of in a loop; the next
start runs the program again.

usage: safe_mode_check.py --korvane PATH
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_check import put_on_flash  # noqa: E402

FATAL = "\nFatal error: resetting into safe mode\n"
SAFE = ("Auto-reload is off.\nRunning in safe mode! Not running saved code.\n\n"
        "You are in safe mode because:\n")
DONE = "\nCode done running.\n"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\n"
CRASH = "Korvane core code crashed hard. Whoops!\n"

CASES = [
    # (what, code.py, console output of one start of the board)
    ("enable_interrupts without disable",
     "import microcontroller\nprint('start')\nmicrocontroller.enable_interrupts()\nprint('not reached')\n",
     "start\n" + FATAL + SAFE + CRASH + "Interrupts were enabled more often than disabled.\n"),
    ("enable_interrupts after a matched pair",
     "import microcontroller\nmicrocontroller.disable_interrupts()\nmicrocontroller.enable_interrupts()\n"
     "print('start')\nmicrocontroller.enable_interrupts()\n",
     "start\n" + FATAL + SAFE + CRASH + "Interrupts were enabled more often than disabled.\n"),
    ("on_next_reset(SAFE_MODE) then reset",
     "import microcontroller\nprint('start')\n"
     "microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\nmicrocontroller.reset()\n",
     "start\n" + SAFE + "The microcontroller was reset into safe mode by a program.\n"),
    ("on_next_reset(NORMAL) leaves the next start alone",
     "import microcontroller\nprint('start')\nmicrocontroller.on_next_reset(microcontroller.RunMode.NORMAL)\n",
     "start\n" + DONE),
]

# Escape sequences: the title bar and the line clears.
ESCAPES = re.compile(r"\x1b\][^\x1b]*\x1b\\|\x1b\[[0-9]*[A-Za-z]")


def one_start(korvane, root):
    """The console of one start of the board (and of the start a reset into
    safe mode makes), up to the wait for a key."""
    proc = subprocess.Popen([os.path.abspath(korvane), "--log", "board.log", "--flash", "flash.img"], cwd=root,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    deadline = time.time() + 30
    while WAITING.encode() not in out.replace(b"\r\n", b"\n") and time.time() < deadline:
        data = os.read(proc.stdout.fileno(), 4096)
        if not data:
            break
        out += data
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=20)
    return proc.returncode, ESCAPES.sub("", out.decode()).replace("\r\n", "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    failures = []
    for what, code, want in CASES:
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "code.py"), "w") as f:
                f.write(code)
            put_on_flash(args.korvane, root, "code.py")
            # Twice: the reason is used up by the safe-mode start, so the
            # second start runs the program again.
            for start in (1, 2):
                status, out = one_start(args.korvane, root)
                if status != 0 or not out.startswith("code.py output:\n" + want) or not out.endswith(WAITING):
                    failures.append("%s, start %d: status %d, output %r, expected %r"
                                    % (what, start, status, out, want))
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
