#!/usr/bin/env python3
"""Console transcripts of the booted board, over its pseudo-terminal.

Each case boots build/korvane on a fresh flash image whose drive holds the
case's files (put there with mtools), with the console on a pty in raw
mode, so that every byte reaches the firmware as typed.  The status-bar
titles (ESC ] 0; ... ESC \\) are stripped before comparing.
"""

import argparse
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import termios
import tty

try:
    import pyte
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)
DONE = (b"\r\nCode done running.\r\n\x1b[2K\x1b[0G"
        b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
        b"\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")
PROMPT = b">>> "
# No safe-mode window, so that each case starts at once.
NO_WAIT = "KORVANE_SAFE_MODE_DELAY = 0\n"


class Board:
    korvane = None

    def __init__(self, files, clock="virtual", settings=NO_WAIT):
        self.drive = tempfile.TemporaryDirectory()
        if settings is not None:
            files = dict(files, **{"settings.toml": settings})
        self.image = os.path.join(self.drive.name, "flash.img")
        # The first run formats the drive (with its own code.py).
        subprocess.run([self.korvane, "run", "--flash", self.image, "code.py"], cwd=self.drive.name,
                       capture_output=True, check=True, timeout=60)
        for name, text in files.items():
            self.write(name, text)
        self.control_path = os.path.join(self.drive.name, "control")
        self.proc = subprocess.Popen(
            [self.korvane, "--console", "pty", "--clock", clock, "--control", self.control_path,
             "--log", os.path.join(self.drive.name, "board.log"), "--flash", self.image],
            cwd=self.drive.name, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # The host prints the pty's path before the board starts.
        path = self.proc.stdout.readline().decode().strip()
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)
        self.raw = b""
        # Everything the board wrote, titles and all.
        self.log = b""

    def write(self, name, data):
        """Puts a file on the drive, as a host would."""
        local = os.path.join(self.drive.name, "staged")
        with open(local, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        subprocess.run(["mcopy", "-o", "-i", self.image + "@@0xE20000", local, "::" + name], check=True)

    def read(self, name):
        local = os.path.join(self.drive.name, "fetched")
        subprocess.run(["mcopy", "-o", "-n", "-i", self.image + "@@0xE20000", "::" + name, local], check=True)
        with open(local, "rb") as f:
            return f.read()

    def read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            raise AssertionError("board ended; got %r" % TITLE.sub(b"", self.raw))
        self.log += data
        return data

    def expect(self, text, timeout=10):
        """Waits for text in the output with its titles stripped, and returns
        what came before it; the rest stays for the next wait."""
        deadline = time.monotonic() + timeout
        while True:
            stripped = TITLE.sub(b"", self.raw)
            at = stripped.find(text)
            if at >= 0 and not self.raw.endswith(b"\x1b"):
                before = stripped[:at]
                self.raw = stripped[at + len(text):]
                return before
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("waited for %r, got %r" % (text, stripped))
            self.raw += self.read_some(min(left, 0.2))

    def settle(self, seconds=0.3):
        """Everything that arrives within seconds, titles stripped."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.raw += self.read_some(0.05)
        out = TITLE.sub(b"", self.raw)
        self.raw = b""
        return out

    def ask(self, line):
        """A control-socket command; its reply lines."""
        deadline = time.monotonic() + 10
        while True:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(self.control_path)
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        with sock, sock.makefile("rw") as f:
            f.write(line + "\n")
            f.flush()
            reply = f.readline().rstrip("\n")
            words = reply.split()
            lines = []
            if words[:1] == ["ok"] and len(words) == 2 and line.split()[0] in ("led", "pin-log"):
                lines = [f.readline().rstrip("\n") for _ in range(int(words[1]))]
            return reply, lines

    def send(self, data):
        os.write(self.fd, data)

    def reset(self):
        """A reset from the control socket: the board starts afresh, with a
        new pty whose path it prints again."""
        assert self.ask("reset")[0] == "ok"
        os.close(self.fd)
        path = self.proc.stdout.readline().decode().strip()
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)
        self.raw = b""

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.fd)
        self.proc.stdout.close()
        self.drive.cleanup()


def enter_prompt(board):
    board.expect(DONE)
    board.send(b"\r")
    board.expect(b"\r\n" + PROMPT)


CASES = []


def case(fn):
    CASES.append(fn)
    return fn


@case
def power_up_runs_code_py():
    board = Board({"code.py": "print('hello')\n"})
    try:
        out = board.expect(DONE)
        assert out.endswith(b"\x1b[2K\x1b[0Gcode.py output:\r\nhello\r\n"), out
        assert b"soft reboot" not in out
    finally:
        board.close()


@case
def uncaught_error_prints_traceback_and_title():
    board = Board({"code.py": "x = 1\nraise ValueError('bad')\n"})
    try:
        out = board.expect(DONE)
        assert out.endswith(
            b"code.py output:\r\nTraceback (most recent call last):\r\n"
            b"  File \"code.py\", line 2, in <module>\r\nValueError: bad\r\n"), out
        assert b"\x1b]0;\xf0\x9f\x90\x8d2@code.py ValueError | " in board.log, board.log
    finally:
        board.close()


@case
def prompt_evaluates_and_indents():
    board = Board({"code.py": "pass\n"})
    try:
        board.expect(DONE)
        board.send(b"x")
        banner = board.expect(b"\r\n" + PROMPT)
        assert re.match(rb"\r\nZorbin Korvane \S+ on \S+; MIMXRT1170-EVK with mimxrt1176$", banner), banner
        board.send(b"1+1\r")
        assert board.expect(PROMPT) == b"1+1\r\n2\r\n"
        board.send(b"if 1:\r")
        assert board.expect(b"...     ") == b"if 1:\r\n"
        # One backspace takes the four automatic spaces; Enter then runs.
        board.send(b"print(5)\r\x7f\r")
        out = board.expect(PROMPT)
        assert out == b"print(5)\r\n...     \b\b\b\b\x1b[K\r\n5\r\n", out
    finally:
        board.close()


@case
def paste_mode_runs_the_block():
    board = Board({"code.py": "pass\n"})
    try:
        enter_prompt(board)
        board.send(b"\x05")
        board.expect(b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
        board.send(b"for i in range(2):\r    print(i)\r\x04")
        out = board.expect(PROMPT)
        assert out == b"for i in range(2):\r\n===     print(i)\r\n=== \r\n0\r\n1\r\n", out
    finally:
        board.close()


@case
def ctrl_d_soft_reboots():
    board = Board({"code.py": "print('again')\n"})
    try:
        enter_prompt(board)
        board.send(b"\x04")
        out = board.expect(DONE)
        assert out.startswith(b"\r\nsoft reboot\r\n\x1b[2K\x1b[0Gcode.py output:\r\nagain\r\n"), out
    finally:
        board.close()


@case
def exit_status_is_one_byte():
    board = Board({"code.py": "pass\n"})
    try:
        enter_prompt(board)
        # A string status is printed; the exit soft-reboots either way.
        board.send(b"import sys\r")
        board.expect(PROMPT)
        board.send(b"sys.exit('bye')\r")
        out = board.expect(DONE)
        assert out.startswith(b"sys.exit('bye')\r\nbye\r\nsoft reboot\r\n"), out
    finally:
        board.close()


@case
def raw_prompt_rows():
    board = Board({"code.py": "pass\n"})
    try:
        enter_prompt(board)
        board.send(b"\x01")
        board.expect(b"\r\nraw REPL; CTRL-B to exit\r\n>")
        board.send(b"print(1)\x04")
        assert board.expect(b">") == b"OK1\r\n\x04\x04"
        board.send(b"1/0\x04")
        out = board.expect(b"\x04>")
        assert out.startswith(b"OK\x04Traceback") and out.endswith(b"ZeroDivisionError: division by zero\r\n"), out
        # Ctrl-C drops what was sent so far.
        board.send(b"print(2)\x03print(3)\x04")
        assert board.expect(b">") == b"OK3\r\n\x04\x04"
        # The raw-paste window: a refused sub-command, then a long program
        # sent one window at a time.
        board.send(b"\x05B\x01")
        assert board.expect(b">") == b"R\x00"
        board.send(b"\x05A\x01")
        board.expect(b"R\x01\x80\x00\x01")
        program = b""
        i = 0
        while len(program) < 5000 - 16:
            program += b"x%d = %d\n" % (i, i)
            i += 1
        program += b"print('end')\n"
        program += b"#" * (5000 - len(program) - 1) + b"\n"
        sent = 0
        window = 128
        while sent < len(program):
            chunk = program[sent:sent + window]
            board.send(chunk)
            sent += len(chunk)
            window = 0
            while window == 0 and sent < len(program):
                board.expect(b"\x01")
                window = 128
        board.send(b"\x04")
        out = board.expect(b">")
        assert out.endswith(b"end\r\n\x04\x04") and b"Error" not in out, out
        # Ctrl-D on an empty buffer soft-reboots straight back to raw mode.
        board.send(b"\x04")
        board.expect(b"OK\r\n")
        board.expect(b"soft reboot\r\n")
        board.expect(b"raw REPL; CTRL-B to exit\r\n>")
        board.send(b"\x02")
        board.expect(b"\r\n\r\nZorbin Korvane")
        board.expect(PROMPT)
    finally:
        board.close()


# The line editor, as a terminal shows it: keys, then the screen's last
# prompt line.
EDITOR_KEYS = [
    ("insert after moving left", b"prnt(1)\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Di", ">>> print(1)"),
    ("home and end", b"23\x1b[H1\x1b[F4", ">>> 1234"),
    ("backspace over a two-byte character", "x = 'é\x7f!'".encode(), ">>> x = '!'"),
    ("left never stops inside a character", "'aé'\x1b[D\x1b[Dz".encode(), ">>> 'azé'"),
    ("delete under the cursor", b"abc\x1b[H\x1b[3~", ">>> bc"),
    ("tab completes import", b"imp\t", ">>> import "),
    ("tab at the start indents", b"\tx", ">>>     x"),
]


@case
def line_editor_screen():
    board = Board({"code.py": "pass\n"})
    try:
        enter_prompt(board)
        for name, keys, expected in EDITOR_KEYS:
            screen = pyte.Screen(80, 24)
            stream = pyte.ByteStream(screen)
            stream.feed(b">>> ")
            board.send(keys)
            stream.feed(board.settle())
            line = screen.display[screen.cursor.y].rstrip()
            assert line == expected.rstrip(), "%s: %r" % (name, line)
            board.send(b"\x03")
            board.expect(b"\r\n" + PROMPT)
        # sys.pa completes to sys.path once sys is imported.
        board.send(b"import sys\r")
        board.expect(PROMPT)
        board.send(b"sys.pa\t")
        out = board.settle()
        assert out == b"sys.path", out
        board.send(b"\x03")
        board.expect(b"\r\n" + PROMPT)
        # History keeps the eight newest lines.
        for i in range(9):
            board.send(b"%d\r" % i)
            board.expect(PROMPT)
        board.send(b"\x1b[A" * 12)
        screen = pyte.Screen(80, 24)
        stream = pyte.ByteStream(screen)
        stream.feed(b">>> " + board.settle())
        assert screen.display[screen.cursor.y].rstrip() == ">>> 1", screen.display[screen.cursor.y]
        board.send(b"\x03")
        board.expect(b"\r\n" + PROMPT)
    finally:
        board.close()


@case
def ctrl_c_stops_a_loop_promptly():
    board = Board({"code.py": "while True:\n    pass\n"})
    try:
        board.expect(b"code.py output:\r\n")
        board.settle(0.2)
        board.send(b"\x03")
        out = board.expect(DONE)
        assert out.endswith(b"KeyboardInterrupt: \r\n"), out
    finally:
        board.close()


@case
def boot_output_is_kept_once_and_cut_at_512_bytes():
    board = Board({"boot.py": "print('x' * 600)\n", "code.py": "pass\n"})
    try:
        board.expect(DONE)
        kept = board.read("boot_out.txt")
        assert len(kept) == 512 and kept.endswith(b"x[truncated due to length]\n"), kept
        assert re.match(rb"Zorbin Korvane \S+ on \S+; MIMXRT1170-EVK with mimxrt1176\r\n"
                        rb"Board ID:nxp_mimxrt1170_evk\r\nUID:[0-9A-F]{64}\r\nboot.py output:\r\nxxx", kept), kept
        # The same boot output on the next start writes nothing to the flash.
        with open(board.image, "rb") as f:
            before = f.read()
        board.reset()
        board.expect(DONE)
        with open(board.image, "rb") as f:
            assert f.read() == before
    finally:
        board.close()


@case
def reset_in_the_window_gives_safe_mode_once():
    # Real time: the reset must land inside the two-second window.
    board = Board({"code.py": "print('normal')\n"}, clock="real", settings="KORVANE_SAFE_MODE_DELAY = 2\n")
    try:
        time.sleep(0.5)
        board.reset()
        out = board.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        assert b"normal" not in out, out
        assert out.endswith(b"Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n\r\n"
                            b"You are in safe mode because:\r\nYou requested starting safe mode.\r\n"
                            b"Press reset to exit safe mode.\r\n\r\n"), out
        # The prompt works in safe mode; the next reset after the window
        # starts normally again.
        board.send(b"\r")
        board.expect(PROMPT)
        board.reset()
        out = board.expect(DONE, timeout=20)
        assert out.endswith(b"code.py output:\r\nnormal\r\n"), out
    finally:
        board.close()


@case
def supervisor_keeps_the_traceback_and_the_next_file():
    board = Board({"code.py": "import supervisor\n"
                              "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                              "    supervisor.set_next_code_file('other.py')\n"
                              "    supervisor.reload()\n",
                   "other.py": "import supervisor\nprint(supervisor.runtime.run_reason)\nraise OSError(5)\n"})
    try:
        out = board.expect(DONE)
        assert out.endswith(b"code.py output:\r\n\r\nCode done running.\r\nsoft reboot\r\n\x1b[2K\x1b[0Gother.py output:\r\n"
                            b"supervisor.RunReason.SUPERVISOR_RELOAD\r\nTraceback (most recent call last):\r\n"
                            b"  File \"other.py\", line 3, in <module>\r\nOSError: [Errno 5] Input/output error\r\n"), out
        board.send(b"\r")
        board.expect(PROMPT)
        board.send(b"import supervisor; print(supervisor.get_previous_traceback())\r")
        out = board.expect(PROMPT)
        assert out.endswith(b"\r\nTraceback (most recent call last):\r\n"
                            b"  File \"other.py\", line 3, in <module>\r\nOSError: [Errno 5] Input/output error\r\n\r\n"), out
        # The request was used once: the next reload runs code.py again.
        board.send(b"\x04")
        out = board.expect(DONE)
        assert b"code.py output:" in out and b"other.py" not in out, out
    finally:
        board.close()


@case
def ctrl_c_ends_a_sleep_early():
    board = Board({"code.py": "import time\nprint('sleeping')\ntime.sleep(10)\nprint('woke')\n"}, clock="real")
    try:
        board.expect(b"sleeping\r\n")
        start = time.monotonic()
        board.send(b"\x03")
        out = board.expect(DONE)
        # Far less than the ten seconds asked for; the exact latency is the
        # interrupt benchmark's business.
        assert time.monotonic() - start < 5
        assert out.endswith(b"KeyboardInterrupt: \r\n") and b"woke" not in out, out
    finally:
        board.close()


def led_steps(board, count):
    """The first count changes of the status LED: (kernel ticks since the
    first, lit)."""
    deadline = time.monotonic() + 10
    while True:
        reply, lines = board.ask("led trace")
        if len(lines) >= count or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    steps = [(int(t), colour != "#000000") for t, colour in (line.split() for line in lines[:count])]
    assert len(steps) == count, lines
    return [(t - steps[0][0], lit) for t, lit in steps]


def near(got, want, slack=50):
    return all(g[1] == w[1] and abs(g[0] - w[0]) <= slack for g, w in zip(got, want)) and len(got) == len(want)


# After a run the LED blinks once per 5.4 s cycle (0.1 s on), after an error
# twice per 5.8 s cycle; times in 10 kHz kernel ticks.
LED_CASES = [
    ("pass\n", [(0, True), (1000, False), (54000, True), (55000, False)]),
    ("raise ValueError\n", [(0, True), (1000, False), (4000, True), (5000, False), (58000, True)]),
]


@case
def status_led_blinks_the_result():
    for code, want in LED_CASES:
        board = Board({"code.py": code})
        try:
            board.expect(DONE)
            got = led_steps(board, len(want))
            assert near(got, want), (code, got)
        finally:
            board.close()


def run_program(source, stdin=b""):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "prog.py"), "w") as f:
            f.write(source)
        return subprocess.run([Board.korvane, "run", os.path.join(folder, "prog.py")], input=stdin,
                              capture_output=True, timeout=20)


SUPERVISOR_PROGRAM = """import supervisor
r = supervisor.runtime
print(r.run_reason, r.usb_connected, r.serial_connected, r.autoreload, r.ble_workflow)
print(2**29 - 65536 - 1000 < supervisor.ticks_ms() < 2**29, supervisor.get_previous_traceback())
print(supervisor.get_setting("absent"), supervisor.get_setting("absent", 7))
def fails(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, e)
fails(lambda: supervisor.set_next_code_file(3))
fails(lambda: supervisor.set_next_code_file("missing.py"))
fails(lambda: supervisor.set_next_code_file("prog.py", working_directory="nowhere"))
fails(lambda: r.safe_mode_reason)
fails(lambda: setattr(r, "rgb_status_brightness", 256))
fails(lambda: setattr(r, "ble_workflow", True))
r.rgb_status_brightness = 40
print(r.rgb_status_brightness, supervisor.status_bar.console, supervisor.SafeModeReason)
supervisor.set_next_code_file("prog.py", sticky_on_error=True)
supervisor.set_next_code_file(None)
"""

SUPERVISOR_EXPECTED = b"""supervisor.RunReason.STARTUP False True False False
True None
None 7
TypeError filename must be of type str or None, not int
ValueError File not found
ValueError Invalid working_directory
NotImplementedError 
ValueError brightness must be 0-255
NotImplementedError 
40 True None
"""


@case
def supervisor_module_from_a_program():
    result = run_program(SUPERVISOR_PROGRAM)
    assert (result.returncode, result.stdout, result.stderr) == (0, SUPERVISOR_EXPECTED, b""), result


@case
def serial_port_reads_lines_with_a_timeout():
    result = run_program("import usb_cdc\nc = usb_cdc.console\nc.timeout = 0.01\nb = bytearray(3)\n"
                         "print(c.readinto(b), b, c.readline(), c.readline(2), c.readlines())\n",
                         b"abcde\nfghi\nj")
    assert result.stdout == b"3 bytearray(b'abc') b'de\\n' b'fg' [b'hi\\n', b'j\\x04']\n", result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("only", nargs="*", help="names of the cases to run")
    args = parser.parse_args()
    Board.korvane = os.path.abspath(args.korvane)
    failed = 0
    for fn in CASES:
        if args.only and fn.__name__ not in args.only:
            continue
        try:
            fn()
            print("ok   %s" % fn.__name__)
        except Exception as e:
            failed += 1
            print("FAIL %s: %s" % (fn.__name__, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
