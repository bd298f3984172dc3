#!/usr/bin/env python3
"""The command line of `korvane` and `korvane run`: status, stdout and
stderr for each case of a table.  Expected texts are fragments: stdout must
equal the "out" text when one is given, stderr must contain "err" (and be
empty when "err" is the empty string).

usage: run_cli_check.py --korvane PATH
"""

import argparse
import os
import subprocess
import sys
import tempfile

PROGRAMS = {
    "hello.py": "import sys\nprint('hi', sys.argv, __file__)\n",
    "stderr.py": "import sys\nprint('to out')\nprint('to err', file=sys.stderr)\n",
    "raise.py": "print('before')\nraise ValueError('boom')\n",
    "bye.py": "import sys\nsys.exit('bye')\n",
    "true.py": "raise SystemExit(True)\n",
    "big.py": "import sys\nsys.exit(258)\n",
    "none.py": "import sys\nsys.exit()\n",
    "lines.py": "print('a')\nprint('b', end='\\r\\n')\n",
    "sub/mod.py": "X = 5\n",
    "sub/main.py": "import mod\nprint(mod.X)\n",
}

# (arguments, status, stdout or None, stderr fragment or None)
CASES = [
    (["--help"], 0, None, ""),
    (["run", "--help"], 0, None, ""),
    (["run", "hello.py"], 0, "hi ['hello.py'] hello.py\n", ""),
    (["run", "hello.py", "a", "-b"], 0, "hi ['hello.py', 'a', '-b'] hello.py\n", ""),
    (["run", "hello.py", "--", "--heap"], 0, "hi ['hello.py', '--heap'] hello.py\n", ""),
    (["run", "--heap", "16384", "hello.py"], 0, "hi ['hello.py'] hello.py\n", ""),
    (["run", "hello.py", "--pystack", "4096"], 0, "hi ['hello.py'] hello.py\n", ""),
    (["run", "stderr.py"], 0, "to out\n", "to err\n"),
    (["run", "raise.py"], 1, "before\n", "ValueError: boom\n"),
    (["run", "bye.py"], 1, "", "bye\n"),
    (["run", "true.py"], 1, "", ""),
    (["run", "big.py"], 2, "", ""),
    (["run", "none.py"], 0, "", ""),
    (["run", "lines.py"], 0, "a\nb\r\n", ""),
    (["run", "sub/main.py"], 0, "5\n", ""),
    (["bogus"], 2, "", "unknown command 'bogus'"),
    (["--bogus"], 2, "", "unknown option '--bogus'"),
    (["run", "hello.py", "--bogus"], 2, "", "unknown option '--bogus'"),
    (["run"], 2, "", "run needs a FILE"),
    (["run", "missing.py"], 2, "", "can't open 'missing.py'"),
    (["run", "sub"], 2, "", "'sub' is a directory"),
    (["run", "--heap", "5", "hello.py"], 2, "", "--heap must be a number of bytes from 1024 to 67043328"),
    (["run", "hello.py", "--pystack", "1e9"], 2, "", "--pystack must be a number of bytes from 256 to 1048576"),
    (["run", "hello.py", "--heap"], 2, "", "--heap needs a value"),
    (["--clock", "sideways"], 2, "", "--clock must be real or virtual"),
    (["--uid", "abc"], 2, "", "--uid must be 2 to 64 hexadecimal digits"),
    (["--console", "pty", "run", "hello.py"], 2, "", "--console is not an option of run"),
    (["--clock", "virtual", "run", "hello.py"], 0, "hi ['hello.py'] hello.py\n", ""),
    (["--world", "missing.toml"], 2, "", "--world must name a readable file"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        for name, text in PROGRAMS.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        unreadable = os.path.join(root, "secret.py")
        with open(unreadable, "w") as f:
            f.write("print(1)\n")
        os.chmod(unreadable, 0)
        cases = list(CASES)
        if os.geteuid() != 0:
            cases.append((["run", "secret.py"], 2, "", "can't open 'secret.py'"))
        for argv, status, out, err in cases:
            result = subprocess.run([korvane] + argv, cwd=root, capture_output=True, timeout=60,
                                    stdin=subprocess.DEVNULL)
            stdout, stderr = result.stdout.decode(), result.stderr.decode()
            problems = []
            if result.returncode != status:
                problems.append("status %d, expected %d" % (result.returncode, status))
            if out is not None and stdout != out:
                problems.append("stdout %r, expected %r" % (stdout, out))
            if out is None and argv[-1] == "--help" and "usage: korvane" not in stdout:
                problems.append("no usage on stdout: %r" % stdout)
            if err == "" and stderr:
                problems.append("stderr %r, expected nothing" % stderr)
            elif err and err not in stderr:
                problems.append("stderr %r lacks %r" % (stderr, err))
            if "Init heap" in stdout + stderr:
                problems.append("the board's log reached the terminal")
            if problems:
                failures += 1
                print("FAIL korvane %s: %s" % (" ".join(argv), "; ".join(problems)))
    print("%d of %d cases failed" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
