#!/usr/bin/env python3
"""rotaryio.IncrementalEncoder counting a quadrature encoder of the world,
turned forward and backward over the control socket, with and without
contact bounce, for divisors 1, 2 and 4.

usage: encoder_check.py --korvane PATH
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, report  # noqa: E402

PROGRAM = """
import board
import rotaryio

knob = rotaryio.IncrementalEncoder(board.D9, board.D6)
for divisor in (4, 2, 1):
    knob.divisor = divisor
    knob.position = 0
    step("divisor", knob.divisor)
    for turn in range(4):
        step(knob.position)
knob.divisor = 4
knob.position = 100
step(knob.position)
step(knob.position)
knob.deinit()
step("deinit")
print("done")
"""

WORLD = "encoder PGPIO9_00 PGPIO8_31 KNOB\n"

# (detents, bounces) turned before each reading.
BAD_TURN = "error encoder NAME DETENTS [BOUNCES]: detents -10000 to 10000, bounces 0 to 100"

TURNS = [(3, 0), (-5, 0), (2, 3), (-1, 2)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    args = parser.parse_args()
    board = Session(args.korvane, PROGRAM, WORLD)
    try:
        for divisor in (4, 2, 1):
            counts_per_detent = 4 // divisor
            board.step("divisor %d" % divisor, lambda: board.ask("encoder KNOB %d %d" % TURNS[0]))
            position = 0
            for n, (detents, bounces) in enumerate(TURNS):
                position += detents * counts_per_detent
                following = TURNS[n + 1] if n + 1 < len(TURNS) else None
                board.step(str(position), following and (lambda t=following: board.ask("encoder KNOB %d %d" % t)))
        board.step("100", lambda: board.ask("encoder KNOB 1"))
        board.step("101", lambda: board.ask("encoder KNOB 1"))
        # Turns after deinit reach no handler.
        board.step("deinit", lambda: (board.ask("encoder KNOB 2"),
                                      board.ask("encoder DIAL 1", ("error unknown encoder DIAL", [])),
                                      board.ask("encoder KNOB x", (BAD_TURN, []))))
    except Exception:
        board.close()
        raise
    return report(board.finish("done"))


if __name__ == "__main__":
    sys.exit(main())
