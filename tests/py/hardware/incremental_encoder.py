# IncrementalEncoder's arguments, properties and deinitialisation on pins
# nothing turns (both rest high on their pull-ups).
import board
import rotaryio
from rotaryio import IncrementalEncoder


def attempt(what, action):
    try:
        result = action()
        print(what, "->", result)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


knob = IncrementalEncoder(board.D9, board.D6)
print(knob.position, knob.divisor)
knob.position = -7
print(knob.position)
attempt("position = 2**40", lambda: setattr(knob, "position", 2**40))
knob.position = -2**30
print(knob.position)
for divisor in (1, 2, 127):
    knob.divisor = divisor
    print("divisor", knob.divisor)
for bad in (0, -1, 128, 1000):
    attempt("divisor = %d" % bad, lambda: setattr(knob, "divisor", bad))
    attempt("IncrementalEncoder(divisor=%d)" % bad, lambda: IncrementalEncoder(board.D0, board.D1, divisor=bad))
print(knob.divisor)
attempt("divisor = 'x'", lambda: setattr(knob, "divisor", "x"))
attempt("pin_a not a pin", lambda: IncrementalEncoder(1, board.D1))
attempt("pin_b not a pin", lambda: IncrementalEncoder(board.D0, None))
attempt("no pins", lambda: IncrementalEncoder())
print(IncrementalEncoder(pin_a=board.D2, pin_b=board.D4, divisor=2).divisor)

knob.deinit()
knob.deinit()
for name in ("position", "divisor"):
    attempt(name + " after deinit", lambda: getattr(knob, name))
attempt("position = 1 after deinit", lambda: setattr(knob, "position", 1))
with IncrementalEncoder(board.A0, board.A1) as scoped:
    print("inside", scoped.position)
attempt("after with", lambda: scoped.position)
