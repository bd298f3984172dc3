# busio.SPI: locking, configuration slots, slices and transfers in one mode
# (the first argument) at three clocks; the runner decodes the bus trace.
import board
import sys

mode = int(sys.argv[1])
spi = board.SPI()
print("same object", spi is board.SPI())
try:
    spi.write(b"\x00")
except RuntimeError as e:
    print("unlocked:", e)
print("try_lock", spi.try_lock(), spi.try_lock())
for baudrate in (250000, 1000000, 8000000):
    spi.configure(baudrate=baudrate, polarity=mode >> 1, phase=mode & 1)
    print("frequency", spi.frequency)
    spi.write(bytes([0xEE, 0xA5, 0x01, 0x80, 0xEE]), start=1, end=-1)
    spi.write(b"\xff\x00\x3c")
spi.configure(baudrate=8000000, polarity=mode >> 1, phase=mode & 1)
print("same values keep the slot", spi.frequency)
for bad in [{"polarity": 2}, {"phase": -1}, {"bits": 7}]:
    try:
        spi.configure(**bad)
    except ValueError as e:
        print("ValueError", list(bad)[0])
# Nothing answers on MISO: it reads high.
buf = bytearray(6)
spi.readinto(buf, start=-4, end=-1, write_value=0x55)
print("readinto", buf.hex())
spi.write_readinto(b"\x01\x02\x03", buf, in_start=3)
print("write_readinto", buf.hex())
try:
    spi.write_readinto(b"\x01\x02\x03", bytearray(4))
except ValueError as e:
    print(e)
spi.write(b"")
spi.unlock()
try:
    spi.readinto(buf)
except RuntimeError as e:
    print("unlocked:", e)
import busio
for args in [(board.D13,), (board.D13, board.D11), (board.D13, None, board.D12), (3, board.D11)]:
    try:
        busio.SPI(*args)
    except (ValueError, NotImplementedError, TypeError) as e:
        print(type(e).__name__ + ":", e)
try:
    busio.UART(board.D1, board.D0)
except NotImplementedError as e:
    print("UART NotImplementedError", e.args)
print("board UART", type(board.UART()).__name__, board.UART() is board.LPUART1())
