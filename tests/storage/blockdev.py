# A block device in a bytearray through mkfs, mount, files and umount.
import os
import storage


class RAMBlockDev:
    def __init__(self, block_size, blocks):
        self.block_size = block_size
        self.data = bytearray(block_size * blocks)

    def readblocks(self, block, buf):
        start = block * self.block_size
        buf[:] = self.data[start:start + len(buf)]

    def writeblocks(self, block, buf):
        start = block * self.block_size
        self.data[start:start + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // self.block_size
        if op == 5:
            return self.block_size


for size in (512, 1024, 4096):
    dev = RAMBlockDev(size, 256 if size == 512 else 128)
    storage.VfsFat.mkfs(dev)
    vfs = storage.VfsFat(dev)
    vfs.label = "RAMDISK"
    print(size, vfs.label, vfs.readonly)
    with vfs.open("/hello.txt", "w") as f:
        f.write("hi there\n" * 100)
    vfs.mkdir("/sub")
    print(sorted(e[0] for e in vfs.ilistdir("/")))
    print(vfs.stat("/hello.txt")[6], vfs.stat("/")[0], vfs.stat("/")[7])
    print(vfs.statvfs("/")[0] >= size)
    # A second volume object on the same bytes sees what the first wrote.
    again = storage.VfsFat(dev)
    with again.open("/hello.txt", "r") as f:
        print(repr(f.readline()), f.seek(0, 2))


class Failing(RAMBlockDev):
    def readblocks(self, block, buf):
        return False


try:
    storage.VfsFat(Failing(512, 64))
except OSError as e:
    print("failing read", e.errno)


class BadSize(RAMBlockDev):
    def ioctl(self, op, arg):
        if op == 5:
            return 768
        return RAMBlockDev.ioctl(self, op, arg)


try:
    storage.VfsFat.mkfs(BadSize(768, 64))
except OSError as e:
    print("bad sector size", e.errno)

blank = storage.VfsFat(RAMBlockDev(512, 128))
try:
    blank.mount(False, False)
except OSError as e:
    print("no filesystem", e.errno)

dev = RAMBlockDev(512, 256)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
os.mkdir("mnt")
storage.mount(vfs, "/mnt")
for path in ["/mnt/f.txt", "//mnt/./g.txt", "mnt/h.txt"]:
    with open(path, "w") as f:
        f.write(path)
print(sorted(os.listdir("/mnt")), sorted(e[0] for e in vfs.ilistdir("/")))
print(storage.getmount("/mnt") is vfs, os.stat("/mnt")[0])
try:
    storage.mount(vfs, "/mnt")
except OSError as e:
    print("mounted twice", e.errno)
try:
    os.rename("/mnt/f.txt", "/elsewhere.txt")
except OSError as e:
    print("across mounts", e.errno)
f = open("/mnt/f.txt")
try:
    os.remove("/mnt/f.txt")
except OSError as e:
    print("remove open file refused", e.errno)
f.close()
os.sync()
storage.umount("/mnt")
print(sorted(os.listdir("mnt")))
os.rmdir("mnt")
try:
    storage.getmount("/mnt")
except OSError as e:
    print("gone", e.errno)


# A device whose sync fails, by raising or by answering, makes the file's
# close fail instead of reporting the data safe.
class FailingSync(RAMBlockDev):
    def __init__(self, block_size, blocks, how):
        RAMBlockDev.__init__(self, block_size, blocks)
        self.how = how
        self.failing = False

    def ioctl(self, op, arg):
        if op == 3 and self.failing:
            if self.how == "raise":
                raise OSError(5)
            return -5
        return RAMBlockDev.ioctl(self, op, arg)


for how in ("raise", "answer"):
    dev = FailingSync(512, 128, how)
    storage.VfsFat.mkfs(dev)
    vfs = storage.VfsFat(dev)
    f = vfs.open("/data.txt", "w")
    f.write("x" * 600)
    dev.failing = True
    try:
        f.close()
        print("sync failure", how, "reported as success")
    except OSError as e:
        print("sync failure", how, e.errno)
