# One register read from the sensor with a repeated start, then a write to
# an address with no device; the runner decodes the bus trace.
import board

i2c = board.I2C()
i2c.try_lock()
values = bytearray(4)
i2c.writeto_then_readfrom(0x40, b"\x00", values)
try:
    i2c.writeto(0x41, b"\x07")
except OSError as e:
    print("no device", e.errno)
i2c.unlock()
