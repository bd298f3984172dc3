# An interrupt during a long SPI transfer: the wait ends with OSError(EIO),
# then KeyboardInterrupt; the transfer has been stopped, so its buffer is
# never written afterwards and the next transfer finds the bus idle.
import board
import gc

spi = board.SPI()
spi.try_lock()
spi.configure(baudrate=1000000)
big = bytearray(100000)
caught = None
try:
    print("signal")
    try:
        spi.readinto(big)
        print("completed")
    except OSError as e:
        caught = e.errno
    while True:
        pass
except KeyboardInterrupt as e:
    # The interrupt takes over at the first polling point in the handler.
    print("interrupted", type(e.__context__).__name__)
gc.collect()
# Longer than what was left of the stopped transfer: had it gone on, the
# buffer would now hold the bus's high MISO.
spi.write(bytes(120000))
print("untouched", big == bytearray(100000))
small = bytearray(3)
spi.readinto(small)
print("next transfer", small.hex())
