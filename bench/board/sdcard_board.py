# 1 MiB of sequential block writes and reads through sdcardio.SDCard and
# busio.SPI on the simulated board, timed by the board's clock: with
# --clock real that is how fast the whole stack runs on the host, with
# --clock virtual what the card gives at the transfer clock.
#
#     truncate -s 64M /tmp/card.img
#     echo "spi-sd lpspi1 PGPIO9_28 /tmp/card.img hc" > /tmp/card.world
#     build/korvane --clock virtual --world /tmp/card.world run bench/board/sdcard_board.py [BLOCKS_PER_CALL]
import board
import digitalio
import microcontroller
import sdcardio
import sys
import time

per_call = int(sys.argv[1]) if len(sys.argv) > 1 else 8
card = sdcardio.SDCard(board.SPI(), microcontroller.pin.PGPIO9_28, baudrate=24000000)
total = 1024 * 1024 // 512
buf = bytearray(512 * per_call)
for i in range(len(buf)):
    buf[i] = i & 0xFF

start = time.monotonic_ns()
for block in range(0, total, per_call):
    card.writeblocks(block, buf)
card.sync()
written = time.monotonic_ns() - start

back = bytearray(len(buf))
start = time.monotonic_ns()
for block in range(0, total, per_call):
    card.readblocks(block, back)
read = time.monotonic_ns() - start
assert back == buf


def rate(ns):
    return 1024 * 1024 / (ns / 1e9) / 1e6


print("blocks per call", per_call)
print("write %.3f s  %.2f MB/s" % (written / 1e9, rate(written)))
print("read  %.3f s  %.2f MB/s" % (read / 1e9, rate(read)))
card.deinit()
