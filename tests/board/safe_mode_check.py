#!/usr/bin/env python3
"""Resets into safe mode keep their reason across the simulated reset, so a
fault restarts the board once, in safe mode, instead of in a loop; the next
start runs the program again.

usage: safe_mode_check.py --korvane PATH
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_check import put_on_flash  # noqa: E402

FATAL = "\nFatal error: resetting into safe mode\n"
SAFE = "Running in safe mode! Not running saved code.\n"

CASES = [
    # (what, code.py, console output of one start of the board)
    ("enable_interrupts without disable",
     "import microcontroller\nprint('start')\nmicrocontroller.enable_interrupts()\nprint('not reached')\n",
     "start\n" + FATAL + SAFE),
    ("enable_interrupts after a matched pair",
     "import microcontroller\nmicrocontroller.disable_interrupts()\nmicrocontroller.enable_interrupts()\n"
     "print('start')\nmicrocontroller.enable_interrupts()\n",
     "start\n" + FATAL + SAFE),
    ("on_next_reset(SAFE_MODE) then reset",
     "import microcontroller\nprint('start')\n"
     "microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\nmicrocontroller.reset()\n",
     "start\n" + SAFE),
    ("on_next_reset(NORMAL) leaves the next start alone",
     "import microcontroller\nprint('start')\nmicrocontroller.on_next_reset(microcontroller.RunMode.NORMAL)\n",
     "start\n"),
]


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
                result = subprocess.run([os.path.abspath(args.korvane), "--log", "board.log", "--flash", "flash.img"],
                                        cwd=root,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                out = result.stdout.decode().replace("\r\n", "\n")
                if (result.returncode, out) != (0, want):
                    failures.append("%s, start %d: status %d, output %r, expected %r"
                                    % (what, start, result.returncode, out, want))
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
