# DigitalInOut on pins nothing outside drives: directions, values, pulls,
# drive modes, and the error of each misuse.
import board
import digitalio
from digitalio import DigitalInOut, Direction, DriveMode, Pull


def attempt(what, action):
    try:
        result = action()
        print(what, "->", result)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)

pin = DigitalInOut(board.D2)
print(pin.direction, pin.pull, pin.value)
attempt("value on an input", lambda: setattr(pin, "value", True))
attempt("drive_mode on an input", lambda: pin.drive_mode)
attempt("drive_mode set on an input", lambda: setattr(pin, "drive_mode", DriveMode.OPEN_DRAIN))

# Pulls decide what a floating input reads.
for pull in (Pull.UP, Pull.DOWN, None):
    pin.pull = pull
    print("pull", pull, pin.pull, pin.value)
pin.switch_to_input(pull=Pull.UP)
print("switch_to_input(pull=UP)", pin.value)
for bad in (1, "UP", Direction.INPUT):
    attempt("pull = %r" % (bad,), lambda: setattr(pin, "pull", bad))
attempt("switch_to_input(pull=2)", lambda: pin.switch_to_input(pull=2))

# An output reads back what was written.
pin.switch_to_output(value=True)
print(pin.direction, pin.value, pin.drive_mode)
pin.value = 0
print(pin.value)
attempt("pull on an output", lambda: pin.pull)
attempt("pull set on an output", lambda: setattr(pin, "pull", Pull.UP))
pin.drive_mode = DriveMode.OPEN_DRAIN
print(pin.drive_mode)
pin.drive_mode = 7
print(pin.drive_mode)
pin.switch_to_output(True, DriveMode.OPEN_DRAIN)
print(pin.value, pin.drive_mode)
attempt("switch_to_output(drive_mode=1)", lambda: pin.switch_to_output(drive_mode=1))

# Writing the direction: INPUT has no pull, OUTPUT drives low.
pin.direction = Direction.INPUT
print(pin.direction, pin.pull)
pin.direction = Direction.OUTPUT
print(pin.direction, pin.value, pin.drive_mode)
for bad in (0, None, Pull.UP):
    attempt("direction = %r" % (bad,), lambda: setattr(pin, "direction", bad))

attempt("DigitalInOut(3)", lambda: DigitalInOut(3))
attempt("DigitalInOut()", lambda: DigitalInOut())

# After deinit every member refuses.
pin.deinit()
pin.deinit()
for name in ("value", "direction", "pull", "drive_mode"):
    attempt(name + " after deinit", lambda: getattr(pin, name))
attempt("switch_to_output after deinit", lambda: pin.switch_to_output())
attempt("switch_to_input after deinit", lambda: pin.switch_to_input())
attempt("with after deinit", lambda: pin.__enter__())

with DigitalInOut(board.D4) as scoped:
    scoped.switch_to_output(True)
    print("inside", scoped.value)
attempt("value after with", lambda: scoped.value)
