#!/usr/bin/env python3
"""korvane-disk's command line: exit status, standard output and standard
error for each case, and what each case must leave on disk.

  cli_check.py --tool build/korvane-disk
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOOL = None
# Empty means the stream must be empty; None accepts anything; otherwise a
# regular expression the stream must contain.
EMPTY = ""


def run(*args, stdin=None):
    p = subprocess.run([TOOL, *args], capture_output=True, input=stdin, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def must(*args, stdin=None):
    rc, out, err = run(*args, stdin=stdin)
    if rc != 0:
        raise SystemExit("FAILED fixture %s: %d %s" % (" ".join(args), rc, err))
    return out


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def free_of(img):
    return re.search(r"clusters \d+, free (\d+)", must(img, "df")).group(1)


def fixture_volume(tmp):
    """A FAT12 volume holding /dir/inner.txt and /top.txt; a host file."""
    img = os.path.join(tmp, "vol.img")
    must(img, "mkfs", "fat12", "1M", "VOL")
    must(img, "mkdir", "/dir")
    must(img, "put", "-", "/dir/inner.txt", stdin=b"inner\n")
    must(img, "put", "-", "/top.txt", stdin=b"top\n")
    with open(os.path.join(tmp, "host.txt"), "wb") as f:
        f.write(b"from the host\n")
    with open(os.path.join(tmp, "big.bin"), "wb") as f:
        f.write(os.urandom(2 << 20))
    return img


def fixture_partitioned(tmp):
    img = os.path.join(tmp, "part.img")
    must(img, "mkfs", "--partition", "fat16", "8M")
    return img


def fixture_truncated(tmp):
    img = fixture_volume(tmp)
    with open(img, "r+b") as f:
        f.truncate(500 * 1024)
    return img


def fixture_garbage(tmp):
    img = os.path.join(tmp, "garbage.img")
    with open(img, "wb") as f:
        f.write(bytes((i * 7 + 3) & 0xFF for i in range(100000)))
    return img


def fixture_missing(tmp):
    return os.path.join(tmp, "new.img")


def unchanged(img, before):
    return digest(img) == before


def no_file_left(img, before):
    return not os.path.exists(img) and os.listdir(os.path.dirname(img)) == []


def in_dir(img, before):
    return must(img, "get", "/dir/host.txt", "-") == "from the host\n"


def big_removed(img, before):
    return "big.bin" not in must(img, "ls", "/") and free_of(img) == before


def fsck_clean(img, before):
    fsck = shutil.which("fsck.fat") or "/usr/sbin/fsck.fat"
    if not os.path.exists(fsck):
        return True
    return subprocess.run([fsck, "-n", img], capture_output=True).returncode == 0


# (name, fixture, arguments ("IMG" stands for the fixture's image, "TMP/"
# for its folder), status, stdout, stderr, what must hold afterwards and
# what it compares with: "digest" or "free" of the image before the case).
CASES = [
    ("help", None, ["--help"], 0, r"^usage: korvane-disk", EMPTY, None),
    ("help short", None, ["-h"], 0, r"^usage: korvane-disk", EMPTY, None),
    ("no arguments", None, [], 2, EMPTY, r"^usage: korvane-disk", None),
    ("no command", fixture_volume, ["IMG"], 2, EMPTY, r"missing command", None),
    ("unknown command", fixture_volume, ["IMG", "frob"], 2, EMPTY, r"unknown command 'frob'", None),
    ("too many arguments", fixture_volume, ["IMG", "ls", "/a", "/b"], 2, EMPTY, r"ls: usage: ", None),
    ("too few arguments", fixture_volume, ["IMG", "put", "x"], 2, EMPTY, r"put: usage: ", None),
    ("bad partition number", fixture_volume, ["--part", "7", "IMG", "ls"], 2, EMPTY,
     r"--part takes a partition number from 1 to 4, not '7'", None),
    ("mkfs unknown type", fixture_missing, ["IMG", "mkfs", "fat64", "1M"], 2, EMPTY,
     r"unknown type 'fat64'", (no_file_left, None)),
    ("mkfs bad size", fixture_missing, ["IMG", "mkfs", "fat12", "12Q"], 2, EMPTY, r"bad size '12Q'",
     (no_file_left, None)),
    ("mkfs bad sector size", fixture_missing, ["IMG", "mkfs", "--sector-size", "768", "fat12", "1M"], 2, EMPTY,
     r"sector size must be a power of two", (no_file_left, None)),
    ("mkfs long label", fixture_missing, ["IMG", "mkfs", "fat12", "1M", "TWELVE CHARS"], 2, EMPTY,
     r"label 'TWELVE CHARS' is longer than 11 characters", (no_file_left, None)),
    ("mkfs too small, new image", fixture_missing, ["IMG", "mkfs", "fat32", "1M"], 1, EMPTY,
     r"a fat32 volume needs at least \d+ bytes", (no_file_left, None)),
    ("mkfs too small keeps the image", fixture_volume, ["IMG", "mkfs", "fat32", "1M"], 1, EMPTY,
     r"a fat32 volume needs at least \d+ bytes", (unchanged, "digest")),
    ("mkfs too large keeps the image", fixture_volume, ["IMG", "mkfs", "fat12", "1G"], 1, EMPTY,
     r"a fat12 volume holds at most \d+ bytes", (unchanged, "digest")),
    ("mkfs bad label keeps the image", fixture_volume, ["IMG", "mkfs", "fat12", "1M", "A*B"], 1, EMPTY,
     r"label 'A\*B' holds characters", (unchanged, "digest")),
    ("mkfs replaces the image", fixture_volume, ["IMG", "mkfs", "exfat", "2M", "NEW"], 0, EMPTY, EMPTY,
     None),
    ("mkfs with --part", fixture_partitioned, ["--part", "1", "IMG", "mkfs", "fat16", "8M"], 2, EMPTY,
     r"--part is not supported", (unchanged, "digest")),
    ("truncated image", fixture_truncated, ["IMG", "ls"], 1, EMPTY,
     r"vol.img: image truncated: 512000 of 1048576 bytes", None),
    ("truncated image, writing", fixture_truncated, ["IMG", "mkdir", "/new"], 1, EMPTY,
     r"image truncated", (unchanged, "digest")),
    ("not an image", fixture_garbage, ["IMG", "ls"], 1, EMPTY, r"garbage.img: not a FAT image", None),
    ("not an image, writing", fixture_garbage, ["IMG", "put", "-", "/x"], 1, EMPTY, r"not a FAT image",
     (unchanged, "digest")),
    ("image missing", fixture_missing, ["IMG", "ls"], 1, EMPTY, r"new.img: No such file", None),
    ("missing partition", fixture_partitioned, ["--part", "2", "IMG", "ls"], 1, EMPTY,
     r"no partition 2 in the image", None),
    ("partition", fixture_partitioned, ["--part", "1", "IMG", "ls"], 0, EMPTY, EMPTY, None),
    ("put into a directory", fixture_volume, ["IMG", "put", "TMP/host.txt", "/dir"], 0, EMPTY, EMPTY,
     (in_dir, None)),
    ("put into a directory, slash", fixture_volume, ["IMG", "put", "TMP/host.txt", "/dir/"], 0, EMPTY, EMPTY,
     (in_dir, None)),
    ("put stdin into a directory", fixture_volume, ["IMG", "put", "-", "/dir"], 1, EMPTY,
     r"/dir is a directory", (unchanged, "digest")),
    ("put volume full", fixture_volume, ["IMG", "put", "TMP/big.bin", "/big.bin"], 1, EMPTY,
     r"/big.bin: volume full", (big_removed, "free")),
    ("put volume full leaves a clean volume", fixture_volume, ["IMG", "put", "TMP/big.bin", "/big.bin"], 1,
     EMPTY, r"volume full", (fsck_clean, None)),
    ("put missing host file", fixture_volume, ["IMG", "put", "TMP/nothing", "/x"], 1, EMPTY,
     r"nothing: No such file", (unchanged, "digest")),
    ("get a directory", fixture_volume, ["IMG", "get", "/dir", "TMP/out"], 1, EMPTY, r"/dir is a directory",
     None),
    ("get", fixture_volume, ["IMG", "get", "/top.txt", "-"], 0, r"^top\n$", EMPTY, None),
    ("get missing", fixture_volume, ["IMG", "get", "/none.txt", "-"], 1, EMPTY, r"/none.txt: no such file",
     None),
    ("rm non-empty directory", fixture_volume, ["IMG", "rm", "/dir"], 1, EMPTY, r"/dir: directory not empty",
     (unchanged, "digest")),
    ("rm", fixture_volume, ["IMG", "rm", "/top.txt"], 0, EMPTY, EMPTY, None),
    ("ls a file", fixture_volume, ["IMG", "ls", "/top.txt"], 1, EMPTY, r"/top.txt: not a directory", None),
    ("ls", fixture_volume, ["IMG", "ls"], 0, r"d +0 .* dir/\n- +4 .* top\.txt\n$", EMPTY, None),
    ("mkdir existing", fixture_volume, ["IMG", "mkdir", "/dir"], 1, EMPTY, r"/dir: already exists", None),
    ("mv", fixture_volume, ["IMG", "mv", "/top.txt", "/dir/moved.txt"], 0, EMPTY, EMPTY, None),
    ("label too long", fixture_volume, ["IMG", "label", "TWELVE CHARS"], 2, EMPTY,
     r"label 'TWELVE CHARS' is longer than 11 characters", (unchanged, "digest")),
    ("label set", fixture_volume, ["IMG", "label", "NEW LABEL"], 0, EMPTY, EMPTY, None),
    ("label shown", fixture_volume, ["IMG", "label"], 0, r"^VOL\n$", EMPTY, None),
    ("df", fixture_volume, ["IMG", "df"], 0, r"(?s)^type FAT12, .*\nserial [0-9A-F]{4}-[0-9A-F]{4}\n$", EMPTY,
     None),
]


def check_stream(what, text, want):
    if want is None:
        return None
    if want == EMPTY:
        return None if text == "" else "%s not empty: %r" % (what, text)
    return None if re.search(want, text) else "%s %r does not match %r" % (what, text, want)


def main():
    global TOOL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    TOOL = os.path.abspath(ap.parse_args().tool)
    failed = 0
    for name, fixture, args, status, out_re, err_re, after in CASES:
        with tempfile.TemporaryDirectory(prefix="korvane-cli-") as tmp:
            img = fixture(tmp) if fixture else None
            before = None
            if after and after[1] == "digest":
                before = digest(img)
            elif after and after[1] == "free":
                before = free_of(img)
            argv = [img if a == "IMG" else a.replace("TMP/", tmp + "/") for a in args]
            rc, out, err = run(*argv)
            problems = [p for p in (None if rc == status else "status %d, expected %d" % (rc, status),
                                    check_stream("stdout", out, out_re), check_stream("stderr", err, err_re))
                        if p]
            if not problems and after and not after[0](img, before):
                problems.append("%s does not hold afterwards" % after[0].__name__)
        if problems:
            failed += 1
            print("FAILED %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok  %s" % name)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
