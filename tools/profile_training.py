#!/usr/bin/env python3
"""Runs the Python test programs on an instrumented korvane, so that its
execution profile can guide the optimised build. The programs' results do
not matter here (the test suite judges them); a program that fails or hangs
only contributes less to the profile."""

import argparse
import pathlib
import subprocess
import sys

TIME_LIMIT_S = 30


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--korvane", required=True, help="the instrumented korvane program")
    parser.add_argument("--profile", required=True, help="the folder the profile is written to")
    parser.add_argument("programs", help="folder of Python programs, searched recursively")
    args = parser.parse_args()

    korvane = pathlib.Path(args.korvane)
    profile = pathlib.Path(args.profile)
    programs_dir = pathlib.Path(args.programs)
    if not korvane.is_file():
        parser.error(f"no program at {korvane}")
    if not programs_dir.is_dir():
        parser.error(f"no folder at {programs_dir}")

    # Counts from an earlier binary would be merged with this one's.
    profile.mkdir(parents=True, exist_ok=True)
    for stale in profile.glob("*.gcda"):
        stale.unlink()

    programs = sorted(p for p in programs_dir.rglob("*.py") if p.name != "run.py")
    if not programs:
        parser.error(f"no programs under {programs_dir}")
    for program in programs:
        try:
            subprocess.run([str(korvane.resolve()), "run", program.name], cwd=program.parent,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TIME_LIMIT_S, check=False)
        except subprocess.TimeoutExpired:
            pass
    if not any(profile.glob("*.gcda")):
        print(f"profile_training: the programs left no profile in {profile}", file=sys.stderr)
        return 1
    (profile / "trained.stamp").touch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
