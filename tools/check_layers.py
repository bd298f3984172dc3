#!/usr/bin/env python3
"""Fails when a source includes a header of a layer it must not depend on.

The layers, from the bottom: our own libraries (lib/), the interpreter core
(py/), the file-system glue (extmod/), program execution and the line
editor (shared/), portable module code (shared-module/), the Python-facing
bindings (shared-bindings/), the supervisor (supervisor/), the port
(ports/, the only firmware that includes Zephyr's headers) and the
firmware's entry (main.cpp).  The Zephyr stand-in (sim/) sits below them
all: it includes only its own headers and is the only code that includes
the host's system headers.  Tools, tests and benchmarks run on the host and
are not checked.

usage: check_layers.py ROOT
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)

FIRMWARE = ["py/", "genhdr/", "lib/", "extmod/", "shared/", "shared-module/", "shared-bindings/",
            "supervisor/", "ports/"]

# What each folder may include besides the C++ standard headers; the first
# matching folder rules.
ALLOWED = [
    ("lib/tlsf", ["lib/tlsf/"]),
    ("lib/fat", ["lib/fat/"]),
    ("py", ["py/", "genhdr/"]),
    ("extmod", ["py/", "genhdr/", "lib/fat/", "extmod/"]),
    ("shared", ["py/", "genhdr/", "lib/", "extmod/", "shared/"]),
    ("shared-module", ["py/", "genhdr/", "lib/", "extmod/", "shared/", "shared-module/", "shared-bindings/"]),
    ("shared-bindings", ["py/", "genhdr/", "lib/", "extmod/", "shared/", "shared-module/", "shared-bindings/",
                         "supervisor/"]),
    ("supervisor", FIRMWARE),
    ("ports", FIRMWARE + ["zephyr/"]),
    ("main.cpp", FIRMWARE),
    # The host program's computer has FAT code of its own: the library, not
    # the board's use of it.
    ("sim/host", ["sim/", "zephyr/", "lib/fat/"]),
    ("sim", ["sim/", "zephyr/"]),
]

# Headers of the host's system interfaces: files, threads, signals, clocks,
# terminals, processes and the C library's streams.
HOST_HEADER = re.compile(
    r"^(unistd|pthread|signal|fcntl|termios|poll|dirent|dlfcn|pty|utmp|syslog|semaphore|spawn|sched|time|stdio"
    r"|errno)\.h$|^(sys|linux|netinet|arpa|asm|fuse3?)/|^(cstdio|ctime|csignal|cerrno|thread|mutex|chrono|fstream"
    r"|iostream|filesystem|condition_variable|future|random)$")


def rule_for(relative):
    for folder, allowed in ALLOWED:
        if relative == folder or relative.startswith(folder + "/"):
            return folder, allowed
    return None, None


def breaches(root):
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        if relative.startswith(("build", ".git")):
            continue
        folder, allowed = rule_for(relative)
        if folder is None:
            continue
        for bracket, header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if HOST_HEADER.search(header):
                if folder.split("/")[0] != "sim":
                    found.append("%s includes the host header <%s>" % (relative, header))
                continue
            layered = header.startswith(tuple(FIRMWARE + ["sim/", "zephyr/", "tests/", "tools/"]))
            if layered and not header.startswith(tuple(allowed)):
                found.append("%s includes %s" % (relative, header))
            elif not layered and bracket == '"' and "/" in header:
                found.append("%s includes %s, which is no layer's header" % (relative, header))
    return found


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        stream = sys.stdout if len(sys.argv) == 2 else sys.stderr
        print(__doc__.strip(), file=stream)
        return 0 if len(sys.argv) == 2 else 2
    found = breaches(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
