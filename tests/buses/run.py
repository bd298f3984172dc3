#!/usr/bin/env python3
"""Bus programs on the simulated board.

Each case runs one program here with a world file of its own and compares
its console output with the .exp file beside it.  A program line "want
COMMAND" asks the runner to send COMMAND to the control socket; the runner
then answers the program with an empty input line.  Cases with a bus trace
also decode it with sigrok-cli, where installed, and compare the bytes.

usage: run.py --korvane PATH TESTDIR
"""

import argparse
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def control(path, line):
    deadline = time.time() + 20
    while True:
        try:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            break
        except OSError:
            sock.close()
            if time.time() > deadline:
                raise
            time.sleep(0.02)
    with sock:
        f = sock.makefile("rw")
        f.write(line + "\n")
        f.flush()
        return f.readline().rstrip("\n")


def run_case(korvane, program, world_text, scratch, args=(), clock="real"):
    world = scratch / "world.txt"
    world.write_text(world_text)
    sock = str(scratch / "control")
    proc = subprocess.Popen(
        [korvane, "--clock", clock, "--world", str(world), "--control", sock, "run", str(program), *args],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=scratch)
    out = []
    problems = []
    deadline = time.time() + 120
    for raw in proc.stdout:
        line = raw.decode().replace("\r", "").rstrip("\n")
        out.append(line)
        if line == "signal":
            # The program is about to wait; interrupt it in the middle.
            time.sleep(0.3)
            proc.send_signal(signal.SIGINT)
        if line.startswith("want "):
            reply = control(sock, line[5:])
            if not reply.startswith("ok"):
                problems.append(f"control {line[5:]!r} answered {reply!r}")
            elif reply != "ok":
                out.append("> " + reply)
            proc.stdin.write(b"\n")
            proc.stdin.flush()
        if time.time() > deadline:
            proc.kill()
            problems.append("timed out")
            break
    err = proc.stderr.read().decode()
    proc.wait()
    if proc.returncode != 0:
        problems.append(f"status {proc.returncode}: {err}")
    return "\n".join(out) + "\n", problems


def sigrok(trace, decoder, annotations):
    result = subprocess.run(["sigrok-cli", "-i", str(trace), "-P", decoder, "-A", annotations],
                            capture_output=True, text=True, timeout=60)
    return [line.split(": ", 1)[1] for line in result.stdout.splitlines() if ": " in line]


def sigrok_spi(trace, cpol, cpha):
    return sigrok(trace, f"spi:clk=sck:mosi=mosi:miso=miso:cpol={cpol}:cpha={cpha}", "spi=mosi-data")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("testdir")
    args = parser.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    root = pathlib.Path(args.testdir).resolve()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        scratch = pathlib.Path(tmp)
        world = "i2c-sensor lpi2c5 0x40\ni2c-regs lpi2c5 0x3C\n"
        out, problems = run_case(args.korvane, root / "i2c_bus.py", world, scratch)
        failures += check("i2c_bus", out, (root / "i2c_bus.exp").read_text(), problems)
        out, problems = run_case(args.korvane, root / "bus_device.py", "i2c-sensor lpi2c5 0x40\n", scratch)
        failures += check("bus_device", out, (root / "bus_device.exp").read_text(), problems)
        out, problems = run_case(args.korvane, root / "spi_abandoned.py", "", scratch)
        failures += check("spi_abandoned", out, (root / "spi_abandoned.exp").read_text(), problems)

        trace = scratch / "i2c.vcd"
        out, problems = run_case(args.korvane, root / "i2c_trace.py",
                                 f"i2c-sensor lpi2c5 0x40\nbus-trace {trace}\n", scratch)
        failures += check("i2c_trace", out, "no device 5\n", problems)
        if shutil.which("sigrok-cli"):
            got = sigrok(trace, "i2c:scl=scl:sda=sda",
                         "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write")
            sent = ["Start", "Write", "Address write: 40", "ACK", "Data write: 00", "ACK", "Start repeat",
                    "Read", "Address read: 40", "ACK", "Data read: 08", "ACK", "Data read: 66", "ACK",
                    "Data read: 11", "ACK", "Data read: 94", "NACK", "Stop",
                    "Start", "Write", "Address write: 41", "NACK"]
            if got[:len(sent)] != sent:
                failures.append(f"i2c trace: decoded {got}")

        # SPI in each mode at three clocks, drawn on the trace and read back
        # by the decoder.
        for mode in range(4):
            trace = scratch / f"spi{mode}.vcd"
            world = f"bus-trace {trace}\n"
            out, problems = run_case(args.korvane, root / "spi_bus.py", world, scratch,
                                     ["--", str(mode)])
            expect = (root / "spi_bus.exp").read_text().replace("MODE", str(mode))
            failures += check(f"spi_bus mode {mode}", out, expect, problems)
            # The clocks of 250 kHz, 1 MHz and 8 MHz, as half periods.
            halves = sck_half_periods(trace)
            if halves != [62, 500, 2000]:
                failures.append(f"spi mode {mode}: clock half periods {halves}")
            if shutil.which("sigrok-cli"):
                sent = ["A5", "01", "80", "FF", "00", "3C"] * 3
                got = sigrok_spi(trace, mode >> 1, mode & 1)
                if got[:len(sent)] != sent:
                    failures.append(f"spi mode {mode}: decoded {got}, sent {sent}")
        failures += sd_cards(args.korvane, root, scratch)
    for f in failures:
        print("FAIL", f)
    print(f"{'FAILED' if failures else 'passed'}: bus programs")
    return 1 if failures else 0


def sck_half_periods(trace):
    """The times between clock edges on the SPI bus's clock wire that occur
    at least 16 times in the trace, in nanoseconds."""
    ident, scope, now, last, counts = None, None, 0, None, {}
    for line in trace.read_text().splitlines():
        words = line.split()
        if words[:2] == ["$scope", "module"]:
            scope = words[2]
        elif words[:1] == ["$var"] and scope == "lpspi1" and words[4] == "sck":
            ident = words[3]
        elif line.startswith("#"):
            now = int(line[1:])
        elif ident is not None and len(line) >= 2 and line[0] in "01" and line[1:] == ident:
            if last is not None:
                counts[now - last] = counts.get(now - last, 0) + 1
            last = now
    return sorted(d for d, n in counts.items() if n >= 16)


def tool(*cmd):
    env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    result = subprocess.run(cmd, capture_output=True, env=env, timeout=60)
    return result.returncode, result.stdout


def sd_cards(korvane, root, scratch):
    """Cards at /sd: the program's drive is a scratch folder with an sd
    folder in it; the images are checked with dosfstools and mtools."""
    if not (shutil.which("mcopy") and shutil.which("fsck.fat", path="/usr/sbin:/sbin:" + os.environ["PATH"])):
        return []
    drive = scratch / "drive"
    (drive / "sd").mkdir(parents=True)
    shutil.copy(root / "sd_card.py", drive)
    fresh, prepared = scratch / "hc.img", scratch / "v2.img"
    for image, size in [(fresh, 40 << 20), (prepared, 16 << 20)]:
        with open(image, "wb") as f:
            f.truncate(size)
    (scratch / "HELLO.TXT").write_text("hello from mcopy\n")
    (scratch / "DATA.BIN").write_bytes(bytes(range(256)) * 200)
    failures = []
    for cmd in [("mkfs.fat", str(prepared)),
                ("mcopy", "-i", str(prepared), str(scratch / "HELLO.TXT"), str(scratch / "DATA.BIN"), "::/")]:
        status, out = tool(*cmd)
        if status != 0:
            return [f"sd_card: {cmd[0]} failed: {out}"]
    world = (f"spi-sd lpspi1 PGPIO9_28 {fresh} hc\nspi-sd lpspi1 PGPIO9_27 {prepared} v2\n"
             "spi-display lpspi1 PGPIO9_29 display\n")
    # The card driver's time-outs are judged by the board's clock, which
    # must not run on while a busy machine keeps the board from running.
    out, problems = run_case(korvane, drive / "sd_card.py", world, scratch, clock="virtual")
    failures += check("sd_card", out, (root / "sd_card.exp").read_text(), problems)
    status, out = tool("fsck.fat", "-n", str(fresh))
    if status != 0:
        failures.append(f"sd_card: fsck.fat -n: {out.decode()}")
    status, out = tool("mtype", "-i", str(fresh), "::/last.txt")
    if out != b"written before the end\n":
        failures.append(f"sd_card: last.txt reads {out!r}")
    status, out = tool("mcopy", "-n", "-i", str(fresh), "::/logs/data.bin", "-")
    if out != b"".join(bytes([i]) * 1000 for i in range(50)):
        failures.append("sd_card: logs/data.bin differs")
    return failures


def check(name, out, expect, problems):
    failures = [f"{name}: {p}" for p in problems]
    if out != expect:
        failures.append(f"{name}: output differs\n--- got\n{out}--- expected\n{expect}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
