#!/usr/bin/env python3
"""The booted board's USB device over the control socket: the host sees the
default composite device (one CDC-ACM pair for the console, mass storage),
an unplugged cable detaches it and plugging it in attaches it again; the
USB set-up's lines are in the board's log, not on the console.

usage: usb_check.py --korvane PATH
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_check import Control, put_on_flash  # noqa: E402
from session import report  # noqa: E402

CODE = "while True:\n    pass\n"

INTERFACES = [
    '  interface 0 cdc_acm_0 communication "Korvane Console"',
    "  interface 1 cdc_acm_0 data",
    "  interface 2 msc_0 mass-storage",
]
DESCRIPTORS = [
    "device usb 2.00 class ef/02/01 ep0 64 vendor 1209 product 000c release 0404",
    "string 0 language 0409",
    'string 1 "NXP Semiconductors"',
    'string 2 "MIMXRT1170-EVK"',
    "configuration hs 1 attributes 80 power 100 class ef/02/01",
] + INTERFACES + ["configuration fs 1 attributes 80 power 100 class ef/02/01"] + INTERFACES


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: %r, expected %r" % (what, got, want))

    def until(control, command, want):
        """The cable's messages reach the device a moment later."""
        for _ in range(400):
            reply = control.ask(command)
            if reply == want:
                return reply
            time.sleep(0.005)
        return reply

    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "code.py"), "w") as f:
            f.write(CODE)
        put_on_flash(args.korvane, root, "code.py")
        sock = os.path.join(root, "control")
        proc = subprocess.Popen([os.path.abspath(args.korvane), "--control", sock, "--log", "board.log",
                                 "--flash", "flash.img"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            control = Control(sock)
            expect("attached at start", until(control, "usb state", ("ok attached", [])), ("ok attached", []))
            expect("descriptors", control.ask("usb descriptors"), ("ok %d" % len(DESCRIPTORS), DESCRIPTORS))
            expect("unplug", control.ask("usb unplug"), ("ok", []))
            expect("detached", until(control, "usb state", ("ok detached", [])), ("ok detached", []))
            expect("nothing to enumerate", control.ask("usb descriptors"), ("ok 0", []))
            expect("plug", control.ask("usb plug"), ("ok", []))
            expect("attached again", until(control, "usb state", ("ok attached", [])), ("ok attached", []))
            expect("bad usb command", control.ask("usb wiggle")[0], "error unknown command 'usb wiggle'")
            control.close()
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)
            out, err = proc.communicate(timeout=20)
            expect("console", out.decode(), "")
            expect("stderr", err.decode(), "")
            with open(os.path.join(root, "board.log")) as f:
                log = f.read()
            expect("set-up in the log", "Initializing USB\n" in log and "USB initialized\n" in log, True)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
