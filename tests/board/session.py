"""A program on the simulated board and a script taking turns with it: the
program prints a line and waits for one on its console; meanwhile the script
looks at and drives the world over the control socket."""

import os
import subprocess
import tempfile

from control_check import Control

# The program's side: print the step, wait for the script.
STEP = """
def step(*what):
    print(*what)
    input()
"""


class Session:
    def __init__(self, korvane, program, world):
        self.failures = []
        self.root = tempfile.TemporaryDirectory()
        root = self.root.name
        with open(os.path.join(root, "prog.py"), "w") as f:
            f.write(STEP + program)
        with open(os.path.join(root, "world.txt"), "w") as f:
            f.write(world)
        sock = os.path.join(root, "control")
        self.proc = subprocess.Popen([os.path.abspath(korvane), "run", "--world", "world.txt", "--control", sock,
                                      "prog.py"], cwd=root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.control = Control(sock)

    def expect(self, what, got, want):
        if got != want:
            self.failures.append("%s: %r, expected %r" % (what, got, want))

    def line(self):
        return self.proc.stdout.readline().decode().rstrip("\r\n")

    def step(self, want_line, before_next=None):
        """Checks the program's step line, runs before_next, lets it go on."""
        self.expect("program step", self.line(), want_line)
        if before_next:
            before_next()
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    def ask(self, command, want=("ok", [])):
        self.expect(command, self.control.ask(command), want)

    def level(self, name, want):
        self.ask("pin %s read" % name, ("ok %d" % want, []))

    def drive(self, name, value):
        self.ask("pin %s drive %s" % (name, value))

    def finish(self, last_line):
        """The program's last line, then a clean end; returns the failures."""
        try:
            self.expect("end", self.line(), last_line)
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
            self.expect("status", self.proc.returncode, 0)
            self.expect("stderr", self.proc.stderr.read().decode(), "")
        finally:
            self.close()
        return self.failures

    def close(self):
        self.control.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.root.cleanup()


def report(failures):
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0
