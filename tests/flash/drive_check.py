#!/usr/bin/env python3
"""The internal drive on a flash image, checked from outside with dosfstools
and mtools.

A blank image boots to exactly the default files with the label KORVANE and
a clean fsck; files the board writes read back with mtype; the protection
rules hold and erase_filesystem gives the default files again; power cuts at
random flash operations while a program writes and syncs, and while the
program and the USB host take turns writing, leave, after the next start
(whose mount repairs what an unsynced update left half-done), every synced
file intact and a volume fsck.fat -n finds clean; and the NOR rules never
fire.

usage: drive_check.py --korvane PATH [--cuts N] [--mixed-cuts N] [--seed S]
KORVANE_SOAK=1 makes the default numbers of cuts much larger.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PARTITION = 0xE20000
SECTORS = 3832
CUT_STATUS = 87
VIOLATION_STATUS = 86

DEFAULT_FILES = {
    "::/.fseventsd/": None,
    "::/.fseventsd/no_log": b"",
    "::/.metadata_never_index": b"",
    "::/.Trashes": b"",
    "::/.Trash-1000": b"",
    "::/sd/": None,
    "::/sd/placeholder.txt": b"SD cards mounted at /sd will hide this file from Python.\n",
    "::/settings.toml": b"",
    "::/code.py": b'print("Hello World!")\n',
    "::/lib/": None,
}

# Shared by the writer and the checker on the board.
CONTENT = """
def content(i):
    n = 600 + (i * 1237) % 5000
    return bytes((i * 7 + k * 13) & 255 for k in range(n))
"""

WRITER = CONTENT + """
import os
os.mkdir('/d')
for i in range(12):
    with open('/d/f%d.bin' % i, 'wb') as f:
        f.write(content(i))
    with open('/log.txt', 'a') as f:
        f.write('line %d\\n' % i)
    os.sync()
    print('synced', i)
with open('/d/f0.bin', 'rb') as f:
    print('read back', f.read() == content(0))
"""

CHECKER = CONTENT + """
for i in range(12):
    try:
        with open('/d/f%d.bin' % i, 'rb') as f:
            print('file', i, 'ok' if f.read() == content(i) else 'bad')
    except OSError:
        print('file', i, 'missing')
try:
    with open('/log.txt') as f:
        print('log', repr(f.read()))
except OSError:
    print('log', repr(''))
"""

BOARD_WRITES = """
import os
os.mkdir('/notes')
with open('/notes/a.txt', 'w') as f:
    f.write('first line\\n' * 300)
with open('/big.bin', 'wb') as f:
    for k in range(40):
        f.write(bytes([k]) * 1000)
with open('/code.py', 'w') as f:
    f.write('print(2)\\n')
os.rename('/notes/a.txt', '/notes/b.txt')
os.remove('/.Trashes')
"""

PROTECTION = """
import storage
storage.remount('/', readonly=True)
try:
    open('/p.txt', 'w')
    print('opened')
except OSError as e:
    print('refused', e.errno)
print(storage.getmount('/').readonly, storage.getmount('/').label)
storage.remount('/', readonly=False)
with open('/p.txt', 'w') as f:
    f.write('ok')
print(open('/p.txt').read(), storage.getmount('/').readonly)
"""

ERASE = """
import storage
print('erasing')
storage.erase_filesystem()
"""


class Failures:
    def __init__(self):
        self.items = []

    def expect(self, what, got, want):
        if got != want:
            self.items.append("%s: %r, expected %r" % (what, got, want))


def run_board(korvane, image, program, *extra):
    return subprocess.run([korvane, "run", "--flash", image, *extra, program], capture_output=True, timeout=120)


def extract(image, part):
    with open(image, "rb") as src, open(part, "wb") as dst:
        src.seek(PARTITION)
        dst.write(src.read(SECTORS * 512))


def fsck(part):
    result = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def mtype(part, path):
    return subprocess.run(["mtype", "-i", part, path], capture_output=True).stdout


def mdir(part):
    listing = subprocess.run(["mdir", "-i", part, "-/", "-b", "::"], capture_output=True, text=True).stdout
    return sorted(listing.split())


def put(image, name, text, folder):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (image, PARTITION), path, "::" + name], check=True)


def no_violation(failures, what, result):
    failures.expect(what + ": NOR rule", result.returncode == VIOLATION_STATUS or b"programmed twice" in result.stderr
                    or b"set bits" in result.stderr or b"part of a page" in result.stderr, False)


def blank_image(failures, korvane, root):
    image = os.path.join(root, "blank.img")
    result = run_board(korvane, image, "code.py")
    failures.expect("blank image: output", result.stdout, b"Hello World!\n")
    failures.expect("blank image: stderr", result.stderr, b"")
    failures.expect("blank image: size", os.path.getsize(image), 16 * 1024 * 1024)
    part = os.path.join(root, "blank.part")
    extract(image, part)
    status, text = fsck(part)
    failures.expect("blank image: fsck", status, 0)
    failures.expect("blank image: files", mdir(part), sorted(DEFAULT_FILES))
    for name, data in DEFAULT_FILES.items():
        if data is not None:
            failures.expect("blank image: " + name, mtype(part, name), data)
    label = subprocess.run(["mlabel", "-i", part, "-s", "::"], capture_output=True, text=True).stdout
    failures.expect("blank image: label", label.strip(), "Volume label is KORVANE")
    # A second start mounts the volume as it is.
    result = run_board(korvane, image, "code.py")
    failures.expect("second start: output", result.stdout, b"Hello World!\n")
    return image


def board_writes(failures, korvane, root, blank):
    image = os.path.join(root, "writes.img")
    shutil.copy(blank, image)
    put(image, "writes.py", BOARD_WRITES, root)
    result = run_board(korvane, image, "writes.py")
    failures.expect("board writes: status", (result.returncode, result.stderr), (0, b""))
    part = os.path.join(root, "writes.part")
    extract(image, part)
    failures.expect("board writes: fsck", fsck(part)[0], 0)
    failures.expect("board writes: text", mtype(part, "::/notes/b.txt"), b"first line\n" * 300)
    failures.expect("board writes: binary", mtype(part, "::/big.bin"), b"".join(bytes([k]) * 1000 for k in range(40)))
    failures.expect("board writes: rewritten", mtype(part, "::/code.py"), b"print(2)\n")
    names = mdir(part)
    failures.expect("board writes: renamed and removed", ("::/notes/a.txt" in names, "::/.Trashes" in names), (False, False))
    result = run_board(korvane, image, "code.py")
    failures.expect("board writes: the new code.py runs", result.stdout, b"2\n")


def protection_and_erase(failures, korvane, root, blank):
    image = os.path.join(root, "protect.img")
    shutil.copy(blank, image)
    put(image, "protect.py", PROTECTION, root)
    result = run_board(korvane, image, "protect.py")
    # Writable by the USB host under concurrent protection, the drive is
    # read-only for Python until it is remounted writable.
    failures.expect("protection", result.stdout, b"refused 30\nTrue KORVANE\nok False\n")
    put(image, "erase.py", ERASE, root)
    result = run_board(korvane, image, "erase.py")
    failures.expect("erase: output", result.stdout, b"erasing\n")
    part = os.path.join(root, "protect.part")
    extract(image, part)
    failures.expect("erase: fsck", fsck(part)[0], 0)
    failures.expect("erase: files", mdir(part), sorted(DEFAULT_FILES))


def power_cuts(failures, korvane, root, blank, cuts, rng, repairs):
    base = os.path.join(root, "cuts.img")
    shutil.copy(blank, base)
    put(base, "writer.py", WRITER, root)
    put(base, "checker.py", CHECKER, root)
    image = os.path.join(root, "cut.img")
    shutil.copy(base, image)
    whole = run_board(korvane, image, "writer.py")
    failures.expect("uncut writer", whole.stdout.decode().splitlines()[-1:], ["read back True"])
    no_violation(failures, "uncut writer", whole)
    # The number of operations the whole run takes, to within a factor of 2.
    limit = 64
    while True:
        shutil.copy(base, image)
        if run_board(korvane, image, "writer.py", "--flash-inject", "cut:%d" % limit).returncode != CUT_STATUS:
            break
        limit *= 2
    points = sorted(rng.sample(range(1, limit), min(cuts, limit - 1)))
    for n in points:
        what = "cut at operation %d" % n
        shutil.copy(base, image)
        result = run_board(korvane, image, "writer.py", "--flash-inject", "cut:%d" % n)
        no_violation(failures, what, result)
        if result.returncode not in (0, CUT_STATUS):
            failures.expect(what + ": status", result.returncode, CUT_STATUS)
            continue
        synced = [int(line.split()[1]) for line in result.stdout.decode().splitlines() if line.startswith("synced")]
        last = synced[-1] if synced else -1
        check = next_start(korvane, image, root, repairs)
        no_violation(failures, what + ", next start", check)
        lines = check.stdout.decode().splitlines()
        for i in range(last + 1):
            failures.expect("%s: synced file %d" % (what, i), "file %d ok" % i in lines, True)
        log = [line for line in lines if line.startswith("log ")]
        logged = eval(log[0][4:]) if log else ""
        want = "".join("line %d\n" % i for i in range(last + 1))
        failures.expect(what + ": synced log lines", logged.startswith(want), True)
        clean_volume(failures, what, image, root)
    return len(points)


def next_start(korvane, image, root, repairs):
    """Starts the board on IMAGE with the checker; counts in REPAIRS the
    starts whose mount had something to mend."""
    log = os.path.join(root, "board.log")
    if os.path.exists(log):
        os.remove(log)
    check = run_board(korvane, image, "checker.py", "--log", log)
    with open(log) as f:
        repairs.append("Drive repaired" in f.read())
    return check


def clean_volume(failures, what, image, root):
    part = os.path.join(root, "cut.part")
    extract(image, part)
    status, text = fsck(part)
    failures.expect(what + ": fsck.fat -n", (status, text.count("\n")), (0, 2))

# The program and the USB host take turns: the program writes and syncs a
# file, then waits until the host has saved one of its own.  boot.py lifts
# the concurrent-write protection so that both may write; the turns keep
# their FAT updates apart (two writers at once would each write back FAT
# sectors the other changed meanwhile).
MIXED_BOOT = """import storage
storage.remount("/", readonly=False, disable_concurrent_write_protection=True)
"""

MIXED_ROUNDS = 8

MIXED_CODE = CONTENT + """
import os
import supervisor
supervisor.runtime.autoreload = False
def size(path):
    try:
        return os.stat(path)[6]
    except OSError:
        return -1
os.mkdir('/d')
for i in range(%d):
    with open('/d/p%%d.bin' %% i, 'wb') as f:
        f.write(content(i))
    if i > 1:
        os.rename('/d/p%%d.bin' %% (i - 2), '/d/renamed file %%d.bin' %% (i - 2))
    os.sync()
    print('synced', i)
    # The host's file is whole once its entry has the final size: the
    # host writes the entry last.
    while size('/host file %%d.bin' %% i) != 600 + ((100 + i) * 1237) %% 5000:
        pass
print('done')
""" % MIXED_ROUNDS

MIXED_CHECKER = CONTENT + """
import os
def state(path, i):
    try:
        with open(path, 'rb') as f:
            return 'ok' if f.read() == content(i) else 'bad'
    except OSError:
        return 'missing'
for i in range(%d):
    print('p', i, state('/d/p%%d.bin' %% i, i), state('/d/renamed file %%d.bin' %% i, i))
    print('h', i, state('/host file %%d.bin' %% i, 100 + i))
""" % MIXED_ROUNDS


def host_content(i):
    n = 600 + ((100 + i) * 1237) % 5000
    return bytes(((100 + i) * 7 + k * 13) & 255 for k in range(n))


def console_has(path, text):
    with open(path, "rb") as f:
        return text in f.read().decode(errors="replace").replace("\r\n", "\n")


def mixed_session(korvane, root, image, inject, rounds=MIXED_ROUNDS):
    """Boots the board on IMAGE and plays the host's turns until the
    program is done or the board stops; returns the board's exit status,
    the rounds the program synced and those whose host save succeeded."""
    sock = os.path.join(root, "control")
    out = os.path.join(root, "console.txt")
    command = [korvane, "--control", sock, "--flash", image] + inject
    with open(out, "wb") as console:
        board = subprocess.Popen(command, cwd=root, stdin=subprocess.PIPE, stdout=console, stderr=subprocess.DEVNULL)
    program, host = [], []
    try:
        for i in range(rounds):
            deadline = time.time() + 30
            while not console_has(out, "synced %d\n" % i) and board.poll() is None and time.time() < deadline:
                time.sleep(0.005)
            if not console_has(out, "synced %d\n" % i):
                break
            program.append(i)
            name = os.path.join(root, "h.bin")
            with open(name, "wb") as f:
                f.write(host_content(i))
            # The host may find the drive not yet started; a board that
            # stopped (cut) ends the session.
            deadline = time.time() + 30
            while True:
                put = subprocess.run([korvane, "--control", sock, "usb", "put", name, "/host file %d.bin" % i], cwd=root,
                                     capture_output=True, timeout=60)
                if put.returncode == 0 or board.poll() is not None or time.time() > deadline:
                    break
                time.sleep(0.05)
            if put.returncode != 0:
                break
            host.append(i)
        deadline = time.time() + 30
        while not console_has(out, "done\n") and board.poll() is None and time.time() < deadline:
            time.sleep(0.005)
    finally:
        if board.poll() is None:
            board.send_signal(signal.SIGTERM)
        status = board.wait(timeout=30)
    return status, program, host


def mixed_power_cuts(failures, korvane, root, blank, cuts, rng, repairs):
    base = os.path.join(root, "mixed.img")
    shutil.copy(blank, base)
    put(base, "boot.py", MIXED_BOOT, root)
    put(base, "code.py", MIXED_CODE, root)
    put(base, "checker.py", MIXED_CHECKER, root)
    put(base, "code.py", "print('done')\n", root)
    # A first start writes boot_out.txt; later ones leave it alone, so the
    # cuts fall on the turns.
    mixed_session(korvane, root, base, [], rounds=0)
    put(base, "code.py", MIXED_CODE, root)
    image = os.path.join(root, "mixed-cut.img")
    shutil.copy(base, image)
    whole = mixed_session(korvane, root, image, [])
    failures.expect("mixed, uncut", whole, (0, list(range(MIXED_ROUNDS)), list(range(MIXED_ROUNDS))))
    lines = run_board(korvane, image, "checker.py").stdout.decode().splitlines()
    want = ["p %d %s" % (i, "missing ok" if i < MIXED_ROUNDS - 2 else "ok missing") for i in range(MIXED_ROUNDS)]
    failures.expect("mixed, uncut: the files", [line for line in lines if line.startswith("p ")], want)
    failures.expect("mixed, uncut: the host's files", [line for line in lines if line.startswith("h ")],
                    ["h %d ok" % i for i in range(MIXED_ROUNDS)])
    clean_volume(failures, "mixed, uncut", image, root)
    limit = 64
    while True:
        shutil.copy(base, image)
        if mixed_session(korvane, root, image, ["--flash-inject", "cut:%d" % limit])[0] != CUT_STATUS:
            break
        limit *= 2
    points = sorted(rng.sample(range(1, limit), min(cuts, limit - 1)))
    for n in points:
        what = "mixed, cut at operation %d" % n
        shutil.copy(base, image)
        status, program, host = mixed_session(korvane, root, image, ["--flash-inject", "cut:%d" % n])
        failures.expect(what + ": status", status in (0, CUT_STATUS), True)
        check = next_start(korvane, image, root, repairs)
        no_violation(failures, what + ", next start", check)
        lines = check.stdout.decode().splitlines()
        for i in program:
            # A rename after round i + 2 may or may not have been synced.
            names = ("ok missing", "missing ok") if i + 2 <= program[-1] + 1 else ("ok missing",)
            failures.expect("%s: program file %d" % (what, i),
                            any("p %d %s" % (i, state) in lines for state in names), True)
        for i in host:
            failures.expect("%s: host file %d" % (what, i), "h %d ok" % i in lines, True)
        clean_volume(failures, what, image, root)
    return len(points)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    soak = os.environ.get("KORVANE_SOAK") == "1"
    parser.add_argument("--cuts", type=int, default=400 if soak else 24)
    parser.add_argument("--mixed-cuts", type=int, default=150 if soak else 10)
    parser.add_argument("--seed", type=int, default=13)
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    failures = Failures()
    with tempfile.TemporaryDirectory() as root:
        blank = blank_image(failures, korvane, root)
        board_writes(failures, korvane, root, blank)
        protection_and_erase(failures, korvane, root, blank)
        repairs = []
        count = power_cuts(failures, korvane, root, blank, args.cuts, random.Random(args.seed), repairs)
        mixed = mixed_power_cuts(failures, korvane, root, blank, args.mixed_cuts, random.Random(args.seed + 1),
                                 repairs)
        # The cuts left half-done updates for the mount to mend.
        if len(repairs) >= 20:
            failures.expect("starts that repaired the drive", sum(repairs) > 0, True)
    for failure in failures.items:
        print("FAIL", failure)
    print("%d power cuts while the program writes, %d while the program and the host take turns, "
          "%d next starts repaired the drive, %d failures" % (count, mixed, sum(repairs), len(failures.items)))
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
