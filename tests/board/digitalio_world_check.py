#!/usr/bin/env python3
"""DigitalInOut against the simulated world: the user LED's trace, a
button read through a pull-up, open drain as wired-AND with an outside
device, a pin the board wires active-low, and pulls against outside drives.

usage: digitalio_world_check.py --korvane PATH
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, report  # noqa: E402

PROGRAM = """
import board
from digitalio import DigitalInOut, DriveMode, Pull

led = DigitalInOut(board.LED)
led.switch_to_output(True)
step("led on")
led.value = False
step("led off")

button = DigitalInOut(board.USER_SW7)
button.switch_to_input(pull=Pull.UP)
step("released", button.value)
step("pressed", button.value)
step("released again", button.value)

line = DigitalInOut(board.D0)
line.switch_to_output(True, DriveMode.OPEN_DRAIN)
step("open drain let go", line.value)
line.value = False
step("open drain pulls low", line.value)
line.value = True
step("open drain let go again", line.value)
line.switch_to_input()
step("outside device pulls low", line.value)

inverted = DigitalInOut(board.D5)
inverted.switch_to_output(True)
step("inverted output true")
inverted.switch_to_input()
step("inverted input", inverted.value)

pulled = DigitalInOut(board.D8)
pulled.switch_to_input(pull=Pull.DOWN)
step("pull-down floating", pulled.value)
step("pull-down driven high", pulled.value)
print("done")
"""

WORLD = """# parts around the board for the test
button PGPIO13_00 SW7
drive PGPIO11_12 1       # an outside pull-up on D0
invert PGPIO9_04 D5      # D5 wired active-low
name PGPIO9_06 D8
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    board = Session(args.korvane, PROGRAM, WORLD)
    try:
        board.step("led on", lambda: board.level("PGPIO9_03", 1))
        board.step("led off", lambda: board.level("PGPIO9_03", 0))
        reply, trace = board.control.ask("led trace")
        board.expect("LED trace", [line.split()[1] for line in trace], ["#00ff00", "#000000"])
        board.step("released True", lambda: board.drive("SW7", 0))
        board.step("pressed False", lambda: board.drive("SW7", "z"))
        board.step("released again True")
        board.step("open drain let go True", lambda: board.level("PGPIO11_12", 1))
        board.step("open drain pulls low False", lambda: board.level("PGPIO11_12", 0))
        board.step("open drain let go again True",
                   lambda: (board.level("PGPIO11_12", 1), board.drive("PGPIO11_12", 0), board.level("PGPIO11_12", 0)))
        board.step("outside device pulls low False")
        board.step("inverted output true", lambda: (board.level("D5", 0), board.drive("D5", 0)))
        board.step("inverted input True")
        board.step("pull-down floating False", lambda: board.drive("D8", 1))
        board.step("pull-down driven high True")
    except Exception:
        board.close()
        raise
    return report(board.finish("done"))


if __name__ == "__main__":
    sys.exit(main())
