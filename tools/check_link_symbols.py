#!/usr/bin/env python3
"""Checks what the firmware's libraries need from outside themselves.

  check_link_symbols.py --hal py/qnhal.h --core libquarn_core.a [--firmware LIB.a ...]

The interpreter core may need only the names py/qnhal.h declares and the
freestanding part of the C library (memory and string functions, single- and
double-precision mathematics, the compiler's 64-bit arithmetic helpers).
No firmware library may call the host's system interfaces (files, threads,
signals, clocks, processes, the C library's streams and allocator): only the
Zephyr stand-in does.  Each breach is printed with the object that needs it.
"""

import argparse
import re
import subprocess
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from qnhal_symbols import names as hal_names  # noqa: E402

FREESTANDING = re.compile(
    r"^(mem(chr|cmp|cpy|move|set)|str(cat|chr|cmp|cpy|len|ncmp|ncpy|rchr|nlen|str|tol|toul|tod|tof)|stpcpy"
    r"|(a?(cos|sin|tan)h?|atan2|exp|exp2|expm1|log|log2|log10|log1p|pow|sqrt|cbrt|hypot|fmod|frexp|ldexp|modf"
    r"|floor|ceil|trunc|round|nearbyint|rint|lround|copysign|fabs|erf|erfc|tgamma|lgamma|sincos|remainder"
    r"|fmin|fmax|nan|scalbn)[fl]?"
    r"|__(u?div|u?mod|u?divmod)di[34]|__(clz|ctz|popcount|ffs)[sd]i2"
    r"|__assert_fail|__(asan|ubsan|sanitizer|lsan)_\w+|__sanitizer_cov_\w+|_GLOBAL_OFFSET_TABLE_|__stack_chk_fail(_local)?)$")

HOST_CALLS = re.compile(
    r"^(open|open64|openat|close|read|write|pread|pwrite|lseek|lseek64|stat|stat64|fstat|fstat64|lstat|unlink"
    r"|rename|mkdir|rmdir|opendir|readdir|readdir64|closedir|ioctl|fcntl|dup|dup2|pipe|poll|select|mmap|mmap64"
    r"|munmap|mprotect|fsync|ftruncate|ftruncate64|chdir|getcwd|f?open64|fopen|fdopen|fclose|fread|fwrite|fgets"
    r"|fputs|fputc|fflush|fprintf|printf|vprintf|vfprintf|puts|putchar|getchar|perror|sprintf|snprintf|vsnprintf"
    r"|malloc|calloc|realloc|free|aligned_alloc|posix_memalign|pthread_\w+|sem_\w+|signal|sigaction|sigemptyset"
    r"|raise|kill|alarm|setitimer|clock_gettime|clock_gettime64|gettimeofday|time|nanosleep|usleep|sleep|exit|_exit"
    r"|abort|atexit|getenv|setenv|system|fork|execv\w*|waitpid|getpid|socket|connect|bind|listen|accept|send|recv"
    r"|isatty|tcgetattr|tcsetattr|stdin|stdout|stderr|errno|__errno_location)$")


def symbols(archive):
    """(undefined, defined) link names of an archive, each undefined one with
    the member that needs it."""
    out = subprocess.run(["nm", "-A", archive], capture_output=True, text=True, check=True).stdout
    undefined, defined = {}, set()
    for line in out.splitlines():
        where, _, rest = line.rpartition(":")
        fields = rest.split()
        if len(fields) == 2 and fields[0] == "U":
            undefined.setdefault(fields[1], where.rsplit(":", 1)[-1])
        elif len(fields) == 3 and fields[1] not in "Uw":
            defined.add(fields[2])
    return {name: member for name, member in undefined.items() if name not in defined}, defined


def demangled(name):
    out = subprocess.run(["c++filt", name], capture_output=True, text=True, check=True).stdout.strip()
    return out.split("(")[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    parser.add_argument("--hal", required=True, help="the header listing what the core may need")
    parser.add_argument("--core", required=True, help="the interpreter core's library")
    parser.add_argument("--firmware", nargs="*", default=[], help="the other firmware libraries")
    args = parser.parse_args()
    with open(args.hal, encoding="utf-8") as f:
        allowed = set(hal_names(f.read()))
    breaches = []
    undefined, _ = symbols(args.core)
    for name, member in sorted(undefined.items()):
        plain = demangled(name) if name.startswith("_Z") else name
        if plain not in allowed and not FREESTANDING.match(plain):
            breaches.append("%s: %s needs %s, which py/qnhal.h does not list" % (args.core, member, plain))
    for archive in [args.core] + args.firmware:
        undefined, _ = symbols(archive)
        for name, member in sorted(undefined.items()):
            if HOST_CALLS.match(name):
                breaches.append("%s: %s calls the host's %s" % (archive, member, name))
    for line in breaches:
        print(line)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
