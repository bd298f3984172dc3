# busio.I2C on the board's bus: the world has a sensor at 0x40 and a
# register file at 0x3C, and the runner sets faults and sensor values
# through the control socket when the program asks with a line "want ...".
import board

i2c = board.I2C()
print("same object", i2c is board.I2C())

try:
    i2c.scan()
except RuntimeError as e:
    print("unlocked:", e)
print("try_lock", i2c.try_lock(), i2c.try_lock())
print("scan", [hex(a) for a in i2c.scan()])
print("probe", i2c.probe(0x40), i2c.probe(0x41))


def want(request):
    # The runner answers on standard input once it has done what is asked.
    print("want", request)
    input()


def sensor():
    raw = bytearray(4)
    i2c.writeto_then_readfrom(0x40, b"\x00", raw)
    t = (raw[0] << 8 | raw[1])
    if t >= 0x8000:
        t -= 0x10000
    return t / 100, (raw[2] << 8 | raw[3]) / 100


print("sensor", sensor())
ident = bytearray(2)
i2c.writeto_then_readfrom(0x40, b"\x0e", ident)
print("ident", ident.hex())
want("sensor 0x40 set -12.25 61.5")
print("sensor", sensor())

# Slices through busio, the register file's registers 0..7 holding 0x30..0x37.
i2c.writeto(0x3C, bytes([0]) + bytes(range(0x30, 0x38)))
for start, end in [(0, 8), (2, 5), (-3, 8), (-20, 3), (6, 100), (1, -2), (-5, -1), (0, None)]:
    buf = bytearray(b"\xee" * 8)
    expect = bytearray(buf)
    n = len(expect[start:end])
    expect[start:end] = bytes(range(0x30, 0x30 + n))
    kw = {"in_start": start}
    if end is not None:
        kw["in_end"] = end
    i2c.writeto_then_readfrom(0x3C, b"\x00", buf, **kw)
    print("slice", start, end, buf == expect)
for start, end in [(5, 2), (-1, -3), (8, 9)]:
    try:
        i2c.readfrom_into(0x3C, bytearray(8), start=start, end=end)
    except ValueError:
        print("empty read slice", start, end, "ValueError")
# A write slice with a negative start sends the buffer's tail, never bytes
# before it.
i2c.writeto(0x3C, bytes([0x20, 0xA0, 0xA1, 0xA2, 0xA3]), start=-5, end=2)
i2c.writeto(0x3C, bytes([0xFF, 0xFF, 0x21, 0xB1]), start=-2)
back = bytearray(3)
i2c.writeto_then_readfrom(0x3C, b"\x20", back)
print("written", back.hex())
i2c.writeto(0x3C, b"")
try:
    i2c.readfrom_into(0x3C, bytearray(0))
except ValueError:
    print("empty buffer ValueError")

for fault in ["none", "nack-address", "nack-data 2", "stretch", "busy"]:
    want("i2c-fault 0x3C " + fault)
    try:
        i2c.writeto(0x3C, b"\x00\x01\x02")
        print(fault, "ok")
    except OSError as e:
        print(fault, e.errno, e)
want("i2c-fault 0x3C none")
try:
    i2c.writeto(0x41, b"\x00")
except OSError as e:
    print("no device:", e)
i2c.unlock()
i2c.unlock()
print("after unlock", i2c.try_lock())
i2c.unlock()
for bad in [lambda: i2c.writeto(0x3C, b"x"), lambda: i2c.probe(0x3C)]:
    try:
        bad()
    except RuntimeError as e:
        print("unlocked:", e)
import busio
for make in [lambda: busio.I2C(board.D14, board.D15), lambda: busio.I2C(1, board.D15)]:
    try:
        make()
    except (NotImplementedError, TypeError) as e:
        print(type(e).__name__ + ":", e)
