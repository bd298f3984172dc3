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


def run_case(korvane, program, world_text, scratch, args=()):
    world = scratch / "world.txt"
    world.write_text(world_text)
    sock = str(scratch / "control")
    proc = subprocess.Popen(
        [korvane, "--world", str(world), "--control", sock, "run", str(program), *args],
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
            if reply != "ok":
                problems.append(f"control {line[5:]!r} answered {reply!r}")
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


def sigrok_spi(trace, cpol, cpha):
    result = subprocess.run(
        ["sigrok-cli", "-i", str(trace), "-P",
         f"spi:clk=sck:mosi=mosi:miso=miso:cpol={cpol}:cpha={cpha}",
         "-A", "spi=mosi-data"], capture_output=True, text=True, timeout=60)
    return [line.split(": ")[1] for line in result.stdout.splitlines() if ": " in line]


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

        # SPI in each mode at three clocks, drawn on the trace and read back
        # by the decoder.
        for mode in range(4):
            trace = scratch / f"spi{mode}.vcd"
            world = f"bus-trace {trace}\n"
            out, problems = run_case(args.korvane, root / "spi_bus.py", world, scratch,
                                     ["--", str(mode)])
            expect = (root / "spi_bus.exp").read_text().replace("MODE", str(mode))
            failures += check(f"spi_bus mode {mode}", out, expect, problems)
            if shutil.which("sigrok-cli"):
                sent = ["A5", "01", "80", "FF", "00", "3C"] * 3
                got = sigrok_spi(trace, mode >> 1, mode & 1)
                if got[:len(sent)] != sent:
                    failures.append(f"spi mode {mode}: decoded {got}, sent {sent}")
    for f in failures:
        print("FAIL", f)
    print(f"{'FAILED' if failures else 'passed'}: bus programs")
    return 1 if failures else 0


def check(name, out, expect, problems):
    failures = [f"{name}: {p}" for p in problems]
    if out != expect:
        failures.append(f"{name}: output differs\n--- got\n{out}--- expected\n{expect}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
