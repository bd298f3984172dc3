# SD cards on the board's SPI bus at /sd: a high-capacity card (PGPIO9_28)
# formatted and filled here, a card the runner prepared with mkfs.fat and
# mcopy (PGPIO9_27, also given faults), and a display-like device
# (PGPIO9_29) sharing the bus.
# The runner checks the first card's image with fsck.fat and mtools after
# the run, which ends with it still mounted.
import board
import digitalio
import microcontroller
import os
import sdcardio
import storage
from zorbin_bus_device.spi_device import SPIDevice



def want(request):
    # The runner answers on standard input once it has done what is asked.
    print("want", request)
    input()


spi = board.SPI()
fresh = sdcardio.SDCard(spi, microcontroller.pin.PGPIO9_28)
print("blocks", fresh.count())
storage.VfsFat.mkfs(fresh)
storage.mount(storage.VfsFat(fresh), "/sd")
os.mkdir("/sd/logs")
with open("/sd/logs/data.bin", "wb") as f:
    for i in range(50):
        f.write(bytes([i]) * 1000)
storage.umount("/sd")

prepared = sdcardio.SDCard(spi, digitalio.DigitalInOut(microcontroller.pin.PGPIO9_27), baudrate=12000000)
storage.mount(storage.VfsFat(prepared), "/sd")
print("prepared", os.listdir("/sd"))
with open("/sd/HELLO.TXT") as f:
    print(f.read().strip())
with open("/sd/DATA.BIN", "rb") as f:
    data = f.read()
print("data", len(data), data == bytes(range(256)) * 200)
storage.umount("/sd")
# Every injected fault fails the transfer with EIO.
for fault in ["reject-data", "missing-token", "long-busy", "miso-stuck-high"]:
    want("sd-fault PGPIO9_27 " + fault)
    try:
        prepared.writeblocks(prepared.count() - 2, bytes(1024))
        prepared.readblocks(prepared.count() - 2, bytearray(1024))
        print(fault, "no error")
    except OSError as e:
        print(fault, e.errno)
    want("sd-fault PGPIO9_27 none")
    prepared.sync()
    # Once the fault is gone the card works again.
    back = bytearray(512)
    prepared.writeblocks(3, bytes([7]) * 512)
    prepared.readblocks(3, back)
    print("then", back == bytes([7]) * 512)
prepared.deinit()

display_cs = digitalio.DigitalInOut(microcontroller.pin.PGPIO9_29)
display = SPIDevice(spi, display_cs, baudrate=4000000, polarity=1, phase=1)
storage.mount(storage.VfsFat(fresh), "/sd")
for i in range(4):
    with display as bus:
        bus.write(bytes([0x2C, i]))
    with open("/sd/note%d.txt" % i, "w") as f:
        f.write("note %d\n" % i)
print("notes", sorted(n for n in os.listdir("/sd") if n.startswith("note")))
want("display PGPIO9_29")

with open("/sd/last.txt", "w") as f:
    f.write("written before the end\n")
print("end, still mounted")
