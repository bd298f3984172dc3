#!/usr/bin/env python3
"""The drive as a computer sees it over USB, end to end on the booted
board: files the host saves reach the running program, what the program
wrote reads back on the host, the host's claim on the drive refuses
storage.remount, and the volume stays clean for fsck.fat and mtools.

  drive_check.py --korvane PATH --part control   the control socket's usb commands
  drive_check.py --korvane PATH --part protect   the program has the drive: the host may only read
  drive_check.py --korvane PATH --part fault     a failing flash write reaches the host as a failure
  drive_check.py --korvane PATH --part reload    a program the host saves replaces the running one
  drive_check.py --korvane PATH --part fuse      --drive and --drive-image (skipped
                                                 with 77 where FUSE is not usable)
  drive_check.py --korvane PATH --part nofuse    the board runs on where FUSE is missing
"""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77

# Polls a file the host writes, and keeps giving the drive back to the
# host until the host's claim refuses it; the board runs until stopped.
# Auto-reload is off so that the host's saves reach this program instead
# of restarting it.
CODE = """import storage
import supervisor
supervisor.runtime.autoreload = False
def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None
with open("/board.txt", "w") as f:
    f.write("written by the board\\n")
print("started")
seen = None
refused = False
while True:
    t = read("/data.txt")
    if t != seen:
        print("saw", t)
        seen = t
    if not refused:
        try:
            storage.remount("/", True)
        except RuntimeError as e:
            print("remount refused:", e)
            refused = True
"""


class Board:
    """The booted board with its console output collected."""

    def __init__(self, korvane, root, extra, command=None):
        """Boots korvane with EXTRA options, or runs COMMAND instead."""
        self.root = root
        self.sock_path = os.path.join(root, "control")
        self.out_path = os.path.join(root, "out.txt")
        self.err_path = os.path.join(root, "err.txt")
        if command is None:
            command = [korvane, "--control", self.sock_path, "--log", "board.log", "--flash", "flash.img"] + extra
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(command, cwd=root, stdin=subprocess.PIPE, stdout=out, stderr=err)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode().replace("\r\n", "\n")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode()

    def wait_for(self, text, timeout=20):
        deadline = time.time() + timeout
        while text not in self.output():
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("waited for %r; the console shows %r, stderr %r" %
                                   (text, self.output(), self.errors()))
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=20)


TITLE = re.compile("\x1b\\]0;[^\x1b]*\x1b\\\\")


def program_output(console):
    """What code.py printed, without the header and the status bar's
    terminal titles."""
    return TITLE.sub("", console.split("code.py output:\n", 1)[-1])


def usb(korvane, root, *words):
    result = subprocess.run([korvane, "--control", os.path.join(root, "control"), "usb"] + list(words), cwd=root,
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def prepare(korvane, root, code, boot):
    """A fresh flash image formatted by the board, with the program (and
    the boot script, when there is one) on it."""
    with open(os.path.join(root, "x.py"), "w") as f:
        f.write("pass\n")
    subprocess.run([korvane, "run", "--flash", "flash.img", "x.py"], cwd=root, capture_output=True, timeout=60)
    for name, text in (("code.py", code), ("boot.py", boot)):
        if text is None:
            continue
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
        subprocess.run(["mcopy", "-o", "-i", "flash.img@@0xE20000", name, "::" + name], cwd=root, check=True)


# The program writes the drive before it hands it to the host: without
# this the host has the drive from the start and the program sees it
# read-only.
BOARD_WRITES_BOOT = """import storage
storage.remount("/", False)
"""


def control_part(korvane, root, expect):
    board = Board(korvane, root, [])
    try:
        board.wait_for("started\n")
        deadline = time.time() + 20
        while not os.path.exists(board.sock_path) and time.time() < deadline:
            time.sleep(0.02)
        status, listing, _ = usb(korvane, root, "ls")
        expect("ls lists the program's file", status == 0 and "f 21 board.txt\n" in listing, True)
        board.wait_for("remount refused: Cannot remount path when visible via USB.\n")
        expect("get reads what the board wrote", usb(korvane, root, "get", "/board.txt")[:2],
               (0, "written by the board\n"))
        with open(os.path.join(root, "one.txt"), "w") as f:
            f.write("one")
        expect("put", usb(korvane, root, "put", "one.txt", "/data.txt"), (0, "", ""))
        board.wait_for("saw one\n")
        expect("rm", usb(korvane, root, "rm", "/data.txt")[0], 0)
        board.wait_for("saw None\n")
        expect("get of a missing file", usb(korvane, root, "get", "/data.txt"), (1, "", "korvane usb: no such file\n"))
        status, report, _ = usb(korvane, root, "fsck")
        # The default files, boot.py, boot_out.txt, code.py and board.txt.
        expect("fsck", (status, report.split(",")[0]), (0, "10 files"))
        with open(os.path.join(root, "stop.txt"), "w") as f:
            f.write("stop")
        expect("put stop", usb(korvane, root, "put", "stop.txt", "/data.txt")[0], 0)
        board.wait_for("saw stop\n")
        expect("the board stops on SIGTERM", board.stop(), 0)
        expect("stderr", board.errors(), "")
        # The host makes a file, then fills it: the program may see it
        # empty in between.
        console = program_output(board.output()).replace("saw \n", "")
        expect("console", console, "started\nremount refused: Cannot remount path when visible via USB.\n"
                                   "saw one\nsaw None\nsaw stop\n")
    finally:
        board.stop()
    # The host's writes left a clean volume in the flash image.
    part = os.path.join(root, "part.img")
    with open(os.path.join(root, "flash.img"), "rb") as f:
        f.seek(0xE20000)
        data = f.read(0x1E0000)
    with open(part, "wb") as f:
        f.write(data)
    check = subprocess.run(["fsck.fat", "-n", part], capture_output=True)
    expect("fsck.fat -n on the flash's volume", check.returncode, 0)


# The program takes the drive before the host has claimed it.
PROTECT_CODE = """import storage
storage.remount("/", False)
with open("/mine.txt", "w") as f:
    f.write("mine")
print("mine")
while True:
    pass
"""


def protect_part(korvane, root, expect):
    board = Board(korvane, root, [])
    try:
        board.wait_for("mine\n")
        with open(os.path.join(root, "one.txt"), "w") as f:
            f.write("one")
        expect("the host cannot write while the program has the drive",
               usb(korvane, root, "put", "one.txt", "/one.txt"),
               (1, "", "korvane usb: drive is write-protected\n"))
        expect("but it reads what the program wrote", usb(korvane, root, "get", "/mine.txt")[:2], (0, "mine"))
        expect("the board stops on SIGTERM", board.stop(), 0)
        expect("stderr", board.errors(), "")
    finally:
        board.stop()


IDLE_CODE = "print('started')\nwhile True:\n    pass\n"


def fault_part(korvane, root, expect):
    """The first flash operation after start-up fails: the host's write
    does not reach the flash, and the host is told so."""
    # A first start writes /boot_out.txt; a later one finds it unchanged
    # and leaves the flash alone, so the host's write is the first
    # operation the injected fault can hit.
    first = Board(korvane, root, [])
    try:
        first.wait_for("started\n")
    finally:
        expect("the first start stops on SIGTERM", first.stop(), 0)
    board = Board(korvane, root, ["--flash-inject", "fail:1"])
    try:
        board.wait_for("started\n")
        with open(os.path.join(root, "big.txt"), "w") as f:
            f.write("x" * 20000)
        status, _, err = usb(korvane, root, "put", "big.txt", "/big.txt")
        expect("a failed flash write is a failure for the host", (status, err), (1, "korvane usb: disk error\n"))
        expect("the next write succeeds", usb(korvane, root, "put", "big.txt", "/big.txt"), (0, "", ""))
        expect("and reads back", usb(korvane, root, "get", "/big.txt")[:2], (0, "x" * 20000))
        expect("fsck", usb(korvane, root, "fsck")[0], 0)
        expect("the board stops on SIGTERM", board.stop(), 0)
    finally:
        board.stop()


# The busy program notes when the reload stopped it; the one the host
# saves in its place notes when it started.
RELOAD_CODE = """import supervisor
print("started")
try:
    while True:
        pass
finally:
    print("stopped at", supervisor.ticks_ms())
"""
RELOADED_CODE = """import supervisor
print("reloaded at", supervisor.ticks_ms())
"""


def reload_part(korvane, root, expect):
    """A program the host saves stops the running one and runs after a
    quiet spell of 750 ms from the host's sync (on the virtual clock, so
    the spell is the board's own time)."""
    board = Board(korvane, root, ["--clock", "virtual"])
    try:
        board.wait_for("started\n")
        with open(os.path.join(root, "new.py"), "w") as f:
            f.write(RELOADED_CODE)
        expect("put", usb(korvane, root, "put", "new.py", "/code.py"), (0, "", ""))
        board.wait_for("Code done running.\n")
        expect("the board stops on SIGTERM", board.stop(), 0)
        expect("stderr", board.errors(), "")
    finally:
        board.stop()
    shown = re.match("started\nstopped at (\\d+)\n\nCode stopped by auto-reload. Reloading soon.\nsoft reboot\n"
                     "\x1b\\[2K\x1b\\[0Gcode.py output:\nreloaded at (\\d+)\n", program_output(board.output()))
    expect("the console", shown is not None, True)
    if shown:
        stopped, reloaded = (int(t) for t in shown.groups())
        expect("the reload waits 750 ms after the sync", reloaded - stopped >= 750, True)
        # The program stops a moment after the sync; the wait ends once the
        # quiet spell is over, not at the end of the status LED's cycle.
        expect("the reload comes soon after the quiet spell", reloaded - stopped < 1000, True)


def fuse_part(korvane, root, expect):
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("skipped: FUSE is not usable here (/dev/fuse)")
        return SKIP
    mnt = os.path.join(root, "mnt")
    image = os.path.join(root, "disk.img")
    board = Board(korvane, root, ["--drive", "mnt", "--drive-image", "disk.img"])
    try:
        board.wait_for("started\n")
        if "FUSE" in board.errors():
            print("skipped:", board.errors().strip())
            return SKIP
        deadline = time.time() + 20
        while not os.path.ismount(mnt) and time.time() < deadline:
            time.sleep(0.02)
        with open(os.path.join(mnt, "board.txt")) as f:
            expect("the folder shows what the board wrote", f.read(), "written by the board\n")
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        with open(image, "rb") as f:
            mbr = f.read(512)
        first, count = struct.unpack_from("<II", mbr, 446 + 8)
        expect("boot record", (mbr[446 + 4], first, mbr[510:]), (0x06, 1, b"\x55\xaa"))
        offset = "%s@@%d" % (image, first * 512)
        mtype = subprocess.run(["mtype", "-i", offset, "::board.txt"], capture_output=True, env=env)
        expect("mtype reads what the board wrote", mtype.stdout.decode(), "written by the board\n")
        # An editor's save: a new file, then a rename over the old name.
        with open(os.path.join(mnt, ".data.txt.swp"), "w") as f:
            f.write("one")
        os.rename(os.path.join(mnt, ".data.txt.swp"), os.path.join(mnt, "data.txt"))
        board.wait_for("saw one\n")
        with open(os.path.join(mnt, ".data.txt.swp"), "w") as f:
            f.write("two")
        os.rename(os.path.join(mnt, ".data.txt.swp"), os.path.join(mnt, "data.txt"))
        board.wait_for("saw two\n")
        # mcopy writes through the image file, the same path to the board.
        with open(os.path.join(root, "three.txt"), "w") as f:
            f.write("three")
        subprocess.run(["mcopy", "-o", "-i", offset, os.path.join(root, "three.txt"), "::data.txt"], check=True,
                       env=env)
        board.wait_for("saw three\n")
        mdir = subprocess.run(["mdir", "-b", "-i", offset, "::"], capture_output=True, env=env)
        expect("mdir lists the board's and the host's files",
               "::/board.txt" in mdir.stdout.decode() and "::/data.txt" in mdir.stdout.decode(), True)
        with open(image, "rb") as f:
            f.seek(first * 512)
            volume = f.read(count * 512)
        part = os.path.join(root, "part.img")
        with open(part, "wb") as f:
            f.write(volume)
        check = subprocess.run(["fsck.fat", "-n", part], capture_output=True)
        expect("fsck.fat -n on the image's volume", (check.returncode, check.stdout.decode().count("\n")), (0, 2))
        # df on the folder: the volume's size and free space, as the FAT
        # has them.
        used, total = (int(n) for n in re.search(r"(\d+)/(\d+) clusters", check.stdout.decode()).groups())
        cluster = struct.unpack_from("<H", volume, 11)[0] * volume[13]
        fs = os.statvfs(mnt)
        expect("statvfs of the folder", (fs.f_frsize, fs.f_blocks, fs.f_bfree, fs.f_bavail),
               (cluster, total, total - used, total - used))
        df = subprocess.run(["df", "-B1", "--output=size,avail", mnt], capture_output=True, text=True)
        expect("df of the folder", df.stdout.split()[-2:], [str(cluster * total), str(cluster * (total - used))])
        plant_flaws(korvane, root, image, first * 512, expect)
        # A reset starts the host program afresh: the folder is served
        # again, not left behind by the old process.
        with socket.socket(socket.AF_UNIX) as control:
            control.connect(board.sock_path)
            control.sendall(b"reset\n")
            control.recv(16)
        deadline = time.time() + 20
        while board.output().count("started\n") < 2 and time.time() < deadline:
            time.sleep(0.02)
        expect("the folder after a reset", "board.txt" in os.listdir(mnt), True)
        with open(os.path.join(mnt, "data.txt"), "w") as f:
            f.write("stop")
        board.wait_for("saw stop\n")
        expect("the board stops on SIGTERM", board.stop(), 0)
        expect("the folder is unmounted when the board stops", os.path.ismount(mnt), False)
        expect("stderr", board.errors(), "")
    finally:
        board.stop()
        # A mount the board left behind (even a dead one) must not outlive
        # the test.
        with open("/proc/self/mounts") as f:
            mounted = [line.split()[1] for line in f]
        for path in (mnt, image):
            if path in mounted:
                subprocess.run(["umount", "-l", path])
    return 0


def fat12_layout(volume):
    """Sector size, reserved sectors, FAT copies and sectors per FAT from a
    FAT12 boot sector."""
    return (struct.unpack_from("<H", volume, 11)[0], struct.unpack_from("<H", volume, 14)[0], volume[16],
            struct.unpack_from("<H", volume, 22)[0])


def set_fat12(fat, cluster, value):
    at = cluster + cluster // 2
    if cluster & 1:
        fat[at] = (fat[at] & 0x0F) | ((value << 4) & 0xF0)
        fat[at + 1] = (value >> 4) & 0xFF
    else:
        fat[at] = value & 0xFF
        fat[at + 1] = (fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F)


def root_entry(volume, name, sector, reserved, fats, fat_sectors):
    """The offset of a root entry in the volume."""
    root = (reserved + fats * fat_sectors) * sector
    for at in range(root, root + 512 * 32, 32):
        if volume[at:at + 11] == name:
            return at
    raise RuntimeError("no %r in the root" % name)


def plant_flaws(korvane, root, image, offset, expect):
    """A cross-link, a lost cluster and FAT copies that differ, written
    through the image file: korvane usb fsck and fsck.fat -n agree that the
    volume is damaged, and clean again once the FATs and the root are put
    back."""
    def volume_now():
        with open(image, "rb") as f:
            f.seek(offset)
            return f.read(0x1E0000)

    def verdicts():
        part = os.path.join(root, "planted.img")
        with open(part, "wb") as f:
            f.write(volume_now())
        status, _, err = usb(korvane, root, "fsck")
        return status, err, subprocess.run(["fsck.fat", "-n", part], capture_output=True).returncode

    volume = volume_now()
    sector, reserved, fats, fat_sectors = fat12_layout(volume)
    fat_at = reserved * sector
    fat_bytes = fat_sectors * sector
    board_txt = root_entry(volume, b"BOARD   TXT", sector, reserved, fats, fat_sectors)
    data_txt = root_entry(volume, b"DATA    TXT", sector, reserved, fats, fat_sectors)
    # Everything from the FATs to the end of the root directory.
    end = data_txt - data_txt % sector + sector
    saved = volume[fat_at:end]
    planted = bytearray(saved)
    total = struct.unpack_from("<H", volume, 19)[0] or struct.unpack_from("<I", volume, 32)[0]
    root_sectors = struct.unpack_from("<H", volume, 17)[0] * 32 // sector
    clusters = (total - reserved - fats * fat_sectors - root_sectors) // volume[13] + 2
    # data.txt's entry takes board.txt's chain; its own cluster is lost,
    # and so is one more; the second FAT differs in one entry.
    planted[data_txt - fat_at + 26:data_txt - fat_at + 28] = volume[board_txt + 26:board_txt + 28]
    first_fat = planted[:fat_bytes]
    set_fat12(first_fat, clusters - 1, 0xFFF)
    second_fat = bytearray(first_fat)
    set_fat12(second_fat, clusters - 2, 0xFFF)
    planted[:2 * fat_bytes] = first_fat + second_fat
    with open(image, "r+b") as f:
        f.seek(offset + fat_at)
        f.write(bytes(planted))
    status, err, theirs = verdicts()
    expect("usb fsck finds the planted flaws: " + err, (status, all(w in err for w in ("FAT sectors whose copies differ",
                                                                             "lost clusters", "cross-linked"))),
           (1, True))
    expect("fsck.fat -n finds them too", theirs != 0, True)
    with open(image, "r+b") as f:
        f.seek(offset + fat_at)
        f.write(saved)
    expect("both find the restored volume clean", verdicts()[::2], (0, 0))


def nofuse_part(korvane, root, expect):
    """Without /dev/fuse (an empty /dev in a mount namespace of its own) the
    board says why there is no drive folder and runs on."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: needs root and unshare for a namespace without /dev/fuse")
        return SKIP
    # The board waits after the program for ever, so it is stopped once
    # the program's output shows; exec keeps the signal for the board.
    script = 'mount -t tmpfs none /dev || exit 77; exec "$0" --flash flash.img --drive mnt --drive-image disk.img'
    board = Board(korvane, root, [], ["unshare", "--mount", "sh", "-c", script, korvane])
    try:
        board.wait_for("started\n")
    except RuntimeError:
        if board.proc.poll() == SKIP or "unshare:" in board.errors():
            print("skipped: no mount namespace here")
            return SKIP
        raise
    finally:
        status = board.stop()
    expect("status", status, 0)
    expect("the reasons", board.errors(),
           "korvane: --drive: FUSE is not usable here (/dev/fuse: No such file or directory); the board runs "
           "without it\nkorvane: --drive-image: FUSE is not usable here (/dev/fuse: No such file or directory); the "
           "board runs without it\n")
    return 0


PARTS = {
    "control": (control_part, CODE, BOARD_WRITES_BOOT),
    "protect": (protect_part, PROTECT_CODE, None),
    "fault": (fault_part, IDLE_CODE, None),
    "reload": (reload_part, RELOAD_CODE, None),
    "fuse": (fuse_part, CODE, BOARD_WRITES_BOOT),
    "nofuse": (nofuse_part, "print('started')\n", None),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("--part", choices=tuple(PARTS), required=True)
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    if "--flash-inject" not in subprocess.run([korvane, "--help"], capture_output=True).stdout.decode():
        print("skipped: this board has no flash drive yet")
        return SKIP
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as root:
        part, code, boot = PARTS[args.part]
        prepare(korvane, root, code, boot)
        try:
            status = part(korvane, root, expect)
        except RuntimeError as e:
            # What went wrong before the wait gave up says why it did.
            failures.append(str(e))
            status = 1
    for failure in failures:
        print("FAIL", failure)
    if failures:
        return 1
    return status or 0


if __name__ == "__main__":
    sys.exit(main())
