#!/usr/bin/env python3
"""DigitalInOut against the simulated world: the user LED's trace, a
button read through a pull-up, open drain as wired-AND with an outside
device, a pin the board wires active-low, and pulls against outside drives.

The program on the board and this script take turns: the program prints a
line and waits for one on its console; meanwhile the script looks at and
drives the pins over the control socket.

usage: digitalio_world_check.py --korvane PATH
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_check import Control  # noqa: E402

PROGRAM = """
import board
from digitalio import DigitalInOut, DriveMode, Pull

def step(*what):
    print(*what)
    input()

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
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: %r, expected %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "prog.py"), "w") as f:
            f.write(PROGRAM)
        with open(os.path.join(root, "world.txt"), "w") as f:
            f.write(WORLD)
        sock = os.path.join(root, "control")
        proc = subprocess.Popen([os.path.abspath(args.korvane), "run", "--world", "world.txt", "--control", sock,
                                 "prog.py"], cwd=root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        control = Control(sock)

        def step(want_line, before_next=None):
            got = proc.stdout.readline().decode().rstrip("\r\n")
            expect("program step", got, want_line)
            if before_next:
                before_next()
            proc.stdin.write(b"\n")
            proc.stdin.flush()

        def level(name, want):
            expect("level of " + name, control.ask("pin %s read" % name), ("ok %d" % want, []))

        def drive(name, value):
            expect("drive " + name, control.ask("pin %s drive %s" % (name, value)), ("ok", []))

        try:
            step("led on", lambda: level("PGPIO9_03", 1))
            step("led off", lambda: level("PGPIO9_03", 0))
            reply, trace = control.ask("led trace")
            expect("LED trace", [line.split()[1] for line in trace], ["#00ff00", "#000000"])
            step("released True", lambda: drive("SW7", 0))
            step("pressed False", lambda: drive("SW7", "z"))
            step("released again True")
            step("open drain let go True", lambda: level("PGPIO11_12", 1))
            step("open drain pulls low False", lambda: level("PGPIO11_12", 0))
            step("open drain let go again True", lambda: (level("PGPIO11_12", 1), drive("PGPIO11_12", 0),
                                                          level("PGPIO11_12", 0)))
            step("outside device pulls low False")
            step("inverted output true", lambda: (level("D5", 0), drive("D5", 0)))
            step("inverted input True")
            step("pull-down floating False", lambda: drive("D8", 1))
            step("pull-down driven high True")
            expect("end", proc.stdout.readline().decode().rstrip("\r\n"), "done")
            proc.stdin.close()
            proc.wait(timeout=20)
            expect("status", proc.returncode, 0)
            expect("stderr", proc.stderr.read().decode(), "")
        finally:
            control.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
