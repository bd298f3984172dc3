#!/usr/bin/env python3
"""The booted board's control socket: pin reads and drives with the pin
log, the status LED's trace, a reset that starts the board afresh with the
saved word kept, and a clean stop on SIGTERM.

usage: control_check.py --korvane PATH
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

# Waits on the console, so the board stays up until stopped.
CODE = "print('started')\nwhile True:\n    pass\n"


class Control:
    def __init__(self, path):
        deadline = time.time() + 20
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")

    def ask(self, line):
        self.file.write(line + "\n")
        self.file.flush()
        reply = self.file.readline().rstrip("\n")
        words = reply.split()
        lines = []
        if words[:1] == ["ok"] and (line.split()[0] in ("led", "pin-log") or line == "usb descriptors"):
            lines = [self.file.readline().rstrip("\n") for _ in range(int(words[1]))]
        return reply, lines

    def close(self):
        self.sock.close()


def put_on_flash(korvane, root, name):
    """The booted board runs code.py from its flash drive: formats a fresh
    image ROOT/flash.img on the board, then puts ROOT/NAME on its drive."""
    subprocess.run([os.path.abspath(korvane), "run", "--flash", "flash.img", name], cwd=root,
                   check=True, capture_output=True, timeout=60)
    subprocess.run(["mcopy", "-o", "-i", "flash.img@@0xE20000", name, "::" + name], cwd=root, check=True)


def reconnect(path):
    """A connection to the restarted board (the old one may still be
    listening for a moment)."""
    for _ in range(200):
        control = Control(path)
        try:
            control.ask("pin-log")
            return control
        except OSError:
            control.close()
            time.sleep(0.05)
    raise RuntimeError("the board did not come back after the reset")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: %r, expected %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "code.py"), "w") as f:
            f.write(CODE)
        with open(os.path.join(root, "world.txt"), "w") as f:
            f.write("# the user switch\nbutton PGPIO13_00 SW7\ndrive PGPIO9_10 1\n")
        put_on_flash(args.korvane, root, "code.py")
        sock_path = os.path.join(root, "control")
        log_path = os.path.join(root, "board.log")
        proc = subprocess.Popen([os.path.abspath(args.korvane), "--control", sock_path, "--log", log_path,
                                 "--world", "world.txt", "--uid", "0102", "--flash", "flash.img"],
                                cwd=root, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            control = Control(sock_path)
            expect("read of an undriven pin", control.ask("pin PGPIO9_03 read"), ("ok 0", []))
            expect("read of a pin the world drives", control.ask("pin PGPIO9_10 read"), ("ok 1", []))
            expect("drive", control.ask("pin SW7 drive 1"), ("ok", []))
            expect("read back", control.ask("pin PGPIO13_00 read"), ("ok 1", []))
            expect("release", control.ask("pin SW7 drive z"), ("ok", []))
            expect("floating without pull", control.ask("pin SW7 read"), ("ok 0", []))
            reply, log = control.ask("pin-log")
            names = [line.split()[1:] for line in log]
            expect("pin log", names, [["PGPIO9_10", "1"], ["PGPIO13_00", "1"], ["PGPIO13_00", "0"]])
            expect("pin log is taken", control.ask("pin-log"), ("ok 0", []))
            expect("LED drive", control.ask("pin PGPIO9_03 drive 1"), ("ok", []))
            reply, trace = control.ask("led trace")
            expect("LED trace colours", [line.split()[1] for line in trace], ["#00ff00"])
            expect("bad drive", control.ask("pin SW7 drive 7")[0], "error drive takes 0, 1 or z")
            expect("unknown pin", control.ask("pin PX_1 read")[0], "error unknown pin PX_1")
            expect("unknown command", control.ask("jump")[0], "error unknown command 'jump'")
            expect("usb unplug", control.ask("usb unplug"), ("ok", []))
            expect("reset", control.ask("reset"), ("ok", []))
            control.close()
            # The board starts afresh: the world's parts are wired again, the
            # LED driven before the reset is dark, and the program runs again.
            control = reconnect(sock_path)
            expect("after reset, world drive", control.ask("pin PGPIO9_10 read"), ("ok 1", []))
            expect("after reset, LED trace", control.ask("led trace"), ("ok 0", []))
            control.close()
            proc.send_signal(signal.SIGTERM)
            # The console stays open until the board has stopped: closing it
            # first would end the program's input() with an EOFError.
            proc.wait(timeout=20)
            out, err = proc.communicate(timeout=20)
            expect("status after SIGTERM", proc.returncode, 0)
            expect("program runs once per start", out.decode().replace("\r\n", "\n"), "started\nstarted\n")
            expect("stderr", err.decode(), "")
            with open(log_path) as f:
                log_text = f.read()
            expect("Init heap lines in the log", log_text.count("Init heap at"), 8)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
