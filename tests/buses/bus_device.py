# The bus devices over the board's I2C bus (sensor at 0x40) and over
# recording stand-ins that show exactly which bus calls they make.
import board
import sys
import zorbin_bus_device
from zorbin_bus_device.i2c_device import I2CDevice
from zorbin_bus_device.spi_device import SPIDevice

print(zorbin_bus_device.i2c_device.__name__, zorbin_bus_device.spi_device.__name__)
i2c = board.I2C()
sensor = I2CDevice(i2c, 0x40)
try:
    I2CDevice(i2c, 0x41)
except ValueError as e:
    print(e)
print("unprobed", type(I2CDevice(i2c, 0x41, probe=False)).__name__)
print("bus free after probing", i2c.try_lock())
i2c.unlock()
with sensor:
    print("locked inside", i2c.try_lock())
    raw = bytearray(6)
    sensor.write_then_readinto(b"\x0e\x00", raw, out_end=1, in_start=4)
    print("ident", raw.hex())
    sensor.write(b"\x00")
    sensor.readinto(raw, end=4)
    print("values", raw[:4].hex())
print("free after with", i2c.try_lock())
i2c.unlock()


class Recorder:
    def __init__(self):
        self.calls = []
        self.locked = False
        # A chip select whose level each call notes.
        self.watch = None

    def try_lock(self):
        if self.locked:
            return False
        self.locked = True
        self.calls.append("try_lock")
        return True

    def unlock(self):
        self.locked = False
        self.calls.append("unlock")

    def __getattr__(self, name):
        def method(*args, **kw):
            shown = [a if isinstance(a, int) else bytes(a) for a in args]
            entry = (name, shown, sorted(kw.items()))
            if self.watch is not None:
                entry += ("cs", self.watch.value)
            self.calls.append(entry)
        return method


bus = Recorder()
dev = I2CDevice(bus, 0x22, probe=False)
with dev:
    dev.readinto(bytearray(2))
    dev.write(b"ab", start=1, end=sys.maxsize)
    dev.write(b"ab", start=-1, end=5)
    dev.write_then_readinto(b"x", bytearray(1), in_end=1)
for call in bus.calls:
    print(call)

# The SPI stand-in notes the chip select's level at each call.
import digitalio
import microcontroller

cs = digitalio.DigitalInOut(microcontroller.pin.PGPIO9_29)
bus = Recorder()
bus.watch = cs
log = bus.calls
for active, clocks in [(False, 9), (True, 0), (False, 8)]:
    dev = SPIDevice(bus, cs, cs_active_value=active, baudrate=5000000, polarity=1, phase=0, extra_clocks=clocks)
    log.append(("made", cs.direction, cs.value))
    with dev as got:
        print("enter returns the bus", got is bus)
        log.append(("inside", cs.value))
        got.write(b"\x42")
    log.append(("after", cs.value))
for call in log:
    print(call)
try:
    SPIDevice(bus, microcontroller.pin.PGPIO9_29)
except TypeError as e:
    print(e)
