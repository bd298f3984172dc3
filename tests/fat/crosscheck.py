#!/usr/bin/env python3
"""Cross-checks korvane-disk (the firmware's FAT library) against independent
tools, in both directions.

  crosscheck.py --tool build/korvane-disk GROUP

GROUP is one of:
  from-tools  images made by mkfs.fat and filled by mcopy (long names, deep
              trees, fragmented files) read back byte-exact through ours;
  to-tools    images made and filled by ours pass fsck.fat -n and read back
              byte-exact through mcopy; ours also fills mkfs.fat images;
  exfat       the same with mkfs.exfat, fsck.exfat and exfatlabel, and with
              the FUSE exFAT driver for byte-exact reads where it can mount.

Exits 77 (skipped) when the group's tools are missing, and also when the
group ran but part of it could not (exFAT could not be mounted): every
other check still ran, and a failure among them still fails.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", LANG="C.UTF-8")
SKIP = 77
# Parts of the group that could not run here; any makes the group skipped.
SKIPPED_PARTS = []


def skip_part(why):
    print("skipped: %s" % why)
    SKIPPED_PARTS.append(why)


def run(cmd, ok=(0,), stdin=None):
    p = subprocess.run(cmd, env=ENV, capture_output=True, input=stdin, timeout=300)
    if p.returncode not in ok:
        raise SystemExit("FAILED (%d): %s\n%s%s" % (p.returncode, " ".join(cmd),
                                                   p.stdout.decode(errors="replace"),
                                                   p.stderr.decode(errors="replace")))
    return p


def have(*tools):
    return all(shutil.which(t) or os.path.exists("/usr/sbin/" + t) or os.path.exists("/sbin/" + t)
               for t in tools)


def make_tree(rng, big=True):
    """Relative paths to contents; directories are the paths' parents."""
    files = {
        "short.txt": b"short\n",
        "lower.txt": b"lower case short name\n",
        "MiXeD.TxT": b"mixed case\n",
        "A long file name with spaces.txt": b"long\n" * 100,
        "x.y.z": b"dots",
        "Ünïcödé näme.bin": bytes(range(256)),
        "日本語のファイル.txt": "日本語\n".encode(),
        "empty": b"",
        "sizes/one": b"1",
    }
    for n in (511, 512, 513, 4095, 4096, 4097, 100000):
        files["sizes/size %d.bin" % n] = bytes(rng.getrandbits(8) for _ in range(n))
    if big:
        files["sizes/big.bin"] = rng.randbytes(300000)
    for i in range(150):
        files["many/entry number %03d with a long name.dat" % i] = ("%d\n" % i).encode()
    deep = "/".join("level %d of a deep tree" % i for i in range(10))
    files[deep + "/bottom.txt"] = b"at the bottom\n"
    files["nested/inner/leaf.bin"] = rng.randbytes(7000)
    return files


def dirs_of(files):
    dirs = set()
    for path in files:
        parts = path.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            dirs.add("/".join(parts[:i]))
    return sorted(dirs, key=lambda d: d.count("/"))


def write_host_tree(root, files):
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def read_host_tree(root):
    files = {}
    for base, _, names in os.walk(root):
        for n in names:
            full = os.path.join(base, n)
            with open(full, "rb") as f:
                files[os.path.relpath(full, root)] = f.read()
    return files


def ours_list(tool, img, path, extra=()):
    """(files, dirs) under path through korvane-disk ls."""
    out = run([tool, *extra, img, "ls", path]).stdout.decode()
    files, dirs = [], []
    for line in out.splitlines():
        # "K SIZE(12) YYYY-MM-DD HH:MM:SS NAME", directories ending in "/".
        kind, name = line[0], line[35:]
        if kind == "d":
            dirs.append(name.rstrip("/"))
        else:
            files.append(name)
    return files, dirs


def ours_read_tree(tool, img, extra=()):
    got = {}
    todo = [""]
    while todo:
        d = todo.pop()
        files, dirs = ours_list(tool, img, "/" + d, extra)
        for name in files:
            rel = d + "/" + name if d else name
            got[rel] = run([tool, *extra, img, "get", "/" + rel, "-"]).stdout
        for name in dirs:
            todo.append(d + "/" + name if d else name)
    return got


def ours_write_tree(tool, img, files, tmp, extra=()):
    for d in dirs_of(files):
        run([tool, *extra, img, "mkdir", "/" + d])
    for path, data in files.items():
        run([tool, *extra, img, "put", "-", "/" + path], stdin=data)


def compare(want, got, what):
    if want.keys() != got.keys():
        missing = sorted(set(want) - set(got))[:5]
        extra = sorted(set(got) - set(want))[:5]
        raise SystemExit("FAILED %s: names differ; missing %s, unexpected %s" % (what, missing, extra))
    for path in want:
        if want[path] != got[path]:
            raise SystemExit("FAILED %s: %s differs (%d bytes, expected %d)"
                             % (what, path, len(got[path]), len(want[path])))
    print("ok  %s: %d files byte-exact" % (what, len(want)))


def mtools_fill(img, root, files, rng, offset=""):
    """Copies a tree in with mcopy, fragmenting the larger files first."""
    target = img + offset
    filler = {}
    for i in range(60):
        filler["filler%02d.tmp" % i] = rng.randbytes(1500)
    fdir = os.path.join(root, "..", "filler")
    write_host_tree(fdir, filler)
    for name in sorted(filler):
        run(["mcopy", "-i", target, os.path.join(fdir, name), "::/" + name])
    for name in sorted(filler)[::2]:
        run(["mdel", "-i", target, "::/" + name])
    for d in dirs_of(files):
        run(["mmd", "-i", target, "::/" + d])
    # The big files go first, into the holes the deletions left.
    for path in sorted(files, key=lambda p: -len(files[p])):
        run(["mcopy", "-i", target, os.path.join(root, path), "::/" + path])
    for name in sorted(filler)[1::2]:
        run(["mdel", "-i", target, "::/" + name])


def mtools_read_tree(img, out, offset=""):
    os.makedirs(out)
    run(["mcopy", "-s", "-n", "-i", img + offset, "::/*", out])
    return read_host_tree(out)


def group_from_tools(tool, tmp, rng):
    if not have("mkfs.fat", "mcopy", "mmd", "mdel", "mlabel"):
        return SKIP
    files = make_tree(rng)
    src = os.path.join(tmp, "src")
    write_host_tree(src, files)
    cases = [("fat12", ["-F", "12"], 4096, 512), ("fat16", ["-F", "16"], 32768, 512),
             ("fat32", ["-F", "32"], 66000, 512), ("fat16-4k", ["-F", "16", "-S", "4096"], 65536, 4096)]
    for name, flags, kib, _ss in cases:
        img = os.path.join(tmp, name + ".img")
        run(["mkfs.fat", "-C", *flags, img, str(kib)])
        mtools_fill(img, src, files, rng)
        run(["mlabel", "-i", img, "::TOOLS " + name[:5].upper()])
        compare(files, ours_read_tree(tool, img), "mtools %s -> korvane" % name)
        label = run([tool, img, "label"]).stdout.decode().splitlines()[0]
        if label != "TOOLS " + name[:5].upper():
            raise SystemExit("FAILED label of %s: %r" % (name, label))
    return 0


def fsck_fat(img):
    out = run(["fsck.fat", "-n", img], ok=(0, 1))
    if out.returncode != 0:
        raise SystemExit("FAILED fsck.fat -n %s:\n%s" % (img, out.stdout.decode()))


def partition_offset(img):
    with open(img, "rb") as f:
        mbr = f.read(512)
    return int.from_bytes(mbr[454:458], "little") * 512, int.from_bytes(mbr[458:462], "little") * 512


def group_to_tools(tool, tmp, rng):
    if not have("fsck.fat", "mcopy", "mkfs.fat", "mlabel"):
        return SKIP
    files = make_tree(rng)
    cases = [("fat12", [], "fat12", "4M"), ("fat16", [], "fat16", "32M"), ("fat32", [], "fat32", "64M"),
             ("fat16-4k", ["--sector-size", "4096"], "fat16", "64M"),
             ("fat32-partition", ["--partition"], "fat32", "80M")]
    for name, flags, kind, size in cases:
        img = os.path.join(tmp, name + ".img")
        run([tool, img, "mkfs", *flags, kind, size, "OURS"])
        ours_write_tree(tool, img, files, tmp)
        # Some renames and removals before the checks.
        expect = dict(files)
        run([tool, img, "mv", "/nested/inner", "/moved inner"])
        expect["moved inner/leaf.bin"] = expect.pop("nested/inner/leaf.bin")
        run([tool, img, "mv", "/short.txt", "/many/Renamed short.txt"])
        expect["many/Renamed short.txt"] = expect.pop("short.txt")
        for i in range(0, 150, 3):
            p = "many/entry number %03d with a long name.dat" % i
            run([tool, img, "rm", "/" + p])
            del expect[p]
        check_img, offset = img, ""
        if "partition" in name:
            start, length = partition_offset(img)
            offset = "@@%d" % start
            check_img = img + ".part"
            with open(img, "rb") as f, open(check_img, "wb") as out:
                f.seek(start)
                out.write(f.read(length))
        fsck_fat(check_img)
        got = mtools_read_tree(check_img, os.path.join(tmp, name + ".out"))
        compare(expect, got, "korvane %s -> mtools" % name)
        label = run(["mlabel", "-s", "-i", img + offset, "::"]).stdout.decode()
        if "OURS" not in label:
            raise SystemExit("FAILED mlabel on %s: %r" % (name, label))
        for path in ("x.y.z", "many/Renamed short.txt"):
            data = run(["mtype", "-i", img + offset, "::/" + path]).stdout
            if data != expect[path]:
                raise SystemExit("FAILED mtype %s on %s" % (path, name))
    # Ours writing into volumes the independent tools made.
    for kind, flags, kib in (("fat12", ["-F", "12"], 4096), ("fat32", ["-F", "32"], 66000)):
        img = os.path.join(tmp, "theirs-" + kind + ".img")
        run(["mkfs.fat", "-C", *flags, "-n", "THEIRS", img, str(kib)])
        ours_write_tree(tool, img, files, tmp)
        run([tool, img, "label", "RELABELLED"])
        fsck_fat(img)
        compare(files, mtools_read_tree(img, os.path.join(tmp, "theirs-" + kind + ".out")),
                "korvane into mkfs.fat %s -> mtools" % kind)
        label = run(["mlabel", "-s", "-i", img, "::"]).stdout.decode()
        if "RELABELLED" not in label:
            raise SystemExit("FAILED mlabel after ours: %r" % label)
    return 0


class ExfatMount:
    """Mounts an exFAT image through a loop device and the FUSE driver."""

    def __init__(self, img, where):
        self.img, self.where, self.loop = img, where, None

    def __enter__(self):
        os.makedirs(self.where, exist_ok=True)
        p = subprocess.run(["losetup", "-f", "--show", self.img], capture_output=True, timeout=60)
        if p.returncode != 0:
            return None
        self.loop = p.stdout.decode().strip()
        p = subprocess.run(["mount.exfat-fuse", self.loop, self.where], capture_output=True, timeout=60)
        if p.returncode != 0:
            subprocess.run(["losetup", "-d", self.loop], timeout=60)
            self.loop = None
            return None
        return self.where

    def __exit__(self, *exc):
        if self.loop:
            subprocess.run(["umount", self.where], timeout=60)
            subprocess.run(["losetup", "-d", self.loop], timeout=60)


def can_mount_exfat():
    return os.geteuid() == 0 and have("losetup", "mount.exfat-fuse") and os.path.exists("/dev/fuse")


def fsck_exfat(img):
    out = run(["fsck.exfat", "-n", img], ok=(0, 1, 2, 4))
    if out.returncode != 0:
        raise SystemExit("FAILED fsck.exfat -n %s:\n%s%s" % (img, out.stdout.decode(), out.stderr.decode()))


def group_exfat(tool, tmp, rng):
    if not have("mkfs.exfat", "fsck.exfat", "exfatlabel"):
        return SKIP
    files = make_tree(rng)
    mounting = can_mount_exfat()
    if not mounting:
        skip_part("cannot mount exFAT here; byte-exact reads through the FUSE driver")
    # Ours into an image made by mkfs.exfat, then ours from scratch.
    for name in ("theirs", "ours", "ours-4k"):
        img = os.path.join(tmp, "exfat-%s.img" % name)
        if name == "theirs":
            with open(img, "wb") as f:
                f.truncate(32 << 20)
            run(["mkfs.exfat", "-L", "THEIRS", img])
        else:
            flags = ["--sector-size", "4096"] if name == "ours-4k" else []
            run([tool, img, "mkfs", *flags, "exfat", "32M", "Ours"])
        ours_write_tree(tool, img, files, tmp)
        expect = dict(files)
        run([tool, img, "mv", "/nested/inner", "/moved inner"])
        expect["moved inner/leaf.bin"] = expect.pop("nested/inner/leaf.bin")
        for i in range(0, 150, 4):
            p = "many/entry number %03d with a long name.dat" % i
            run([tool, img, "rm", "/" + p])
            del expect[p]
        fsck_exfat(img)
        print("ok  korvane into %s exFAT passes fsck.exfat" % name)
        compare(expect, ours_read_tree(tool, img), "korvane %s exFAT -> korvane" % name)
        label = run(["exfatlabel", img]).stdout.decode()
        want = "THEIRS" if name == "theirs" else "Ours"
        if want not in label:
            raise SystemExit("FAILED exfatlabel on %s: %r" % (name, label))
        run(["exfatlabel", img, "Relabel"])
        got = run([tool, img, "label"]).stdout.decode().splitlines()[0]
        if got != "Relabel":
            raise SystemExit("FAILED label set by exfatlabel read as %r" % got)
        if mounting and name != "ours-4k":
            with ExfatMount(img, os.path.join(tmp, "mnt")) as mnt:
                if mnt is None:
                    skip_part("mounting failed; FUSE read of %s" % name)
                else:
                    compare(expect, read_host_tree(mnt), "korvane %s exFAT -> FUSE exFAT" % name)
    # The FUSE driver fills an mkfs.exfat image; ours reads it back.
    if mounting:
        img = os.path.join(tmp, "exfat-fuse.img")
        with open(img, "wb") as f:
            f.truncate(32 << 20)
        run(["mkfs.exfat", img])
        with ExfatMount(img, os.path.join(tmp, "mnt2")) as mnt:
            if mnt is None:
                skip_part("mounting failed; FUSE-written image")
                return 0
            write_host_tree(mnt, files)
        compare(files, ours_read_tree(tool, img), "FUSE exFAT -> korvane")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("group", choices=["from-tools", "to-tools", "exfat"])
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    rng = random.Random(20240901)
    with tempfile.TemporaryDirectory(prefix="korvane-fat-") as tmp:
        fn = {"from-tools": group_from_tools, "to-tools": group_to_tools, "exfat": group_exfat}[args.group]
        rc = fn(tool, tmp, rng)
    if rc == SKIP:
        print("skipped: the tools for %s are not installed" % args.group)
    elif rc == 0 and SKIPPED_PARTS:
        print("skipped: %d part(s) of %s could not run here" % (len(SKIPPED_PARTS), args.group))
        rc = SKIP
    return rc


if __name__ == "__main__":
    sys.exit(main())
