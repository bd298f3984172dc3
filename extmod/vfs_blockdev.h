// Block devices for volumes: native devices (function pointers) and Python
// objects with readblocks, writeblocks and ioctl (or the older sync and
// count), behind one adapter.
#pragma once

#include "py/obj.h"

enum {
    BLOCKDEV_NATIVE = 0x01,
    BLOCKDEV_HAS_IOCTL = 0x04,
    BLOCKDEV_NO_FILESYSTEM = 0x08,
    BLOCKDEV_USB_WRITABLE = 0x10,
    BLOCKDEV_CONCURRENT_PROTECTED = 0x20,
    BLOCKDEV_LOCKED = 0x40,
    BLOCKDEV_IGNORE_PROTECTION = 0x80,
};

// Block-device ioctl commands.
enum {
    BLOCKDEV_IOCTL_INIT = 1,
    BLOCKDEV_IOCTL_DEINIT = 2,
    BLOCKDEV_IOCTL_SYNC = 3,
    BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
};

// Native device functions, given the device's self pointer; 0 is success.
typedef int (*qn_vfs_native_read_t)(void *self, uint8_t *dest, uint32_t block, uint32_t count);
typedef int (*qn_vfs_native_write_t)(void *self, const uint8_t *src, uint32_t block, uint32_t count);
// Stores the answer in *out; false when the command failed or is unknown.
typedef bool (*qn_vfs_native_ioctl_t)(void *self, uint32_t cmd, uint32_t arg, uint32_t *out);

struct qn_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    // Python devices: bound methods (method, self) and argument room; the
    // write method is null for a read-only device.  Native devices: the
    // functions and their self pointer.
    qn_obj_t readblocks[5];
    qn_obj_t writeblocks[5];
    qn_obj_t ioctl[4];
    struct {
        qn_vfs_native_read_t read;
        qn_vfs_native_write_t write;
        qn_vfs_native_ioctl_t ioctl;
        void *self;
    } native;
};

// Loads the methods of a Python device; AttributeError without readblocks.
void qn_vfs_blockdev_init(qn_vfs_blockdev_t *self, qn_obj_t bdev);
void qn_vfs_blockdev_init_native(qn_vfs_blockdev_t *self, void *dev, qn_vfs_native_read_t read,
                                 qn_vfs_native_write_t write, qn_vfs_native_ioctl_t ioctl);
// 0 or a negative errno.
int qn_vfs_blockdev_read(qn_vfs_blockdev_t *self, uint32_t block, uint32_t count, uint8_t *buf);
int qn_vfs_blockdev_write(qn_vfs_blockdev_t *self, uint32_t block, uint32_t count, const uint8_t *buf);
// The device's answer as an integer; false when it gave none (None, or a
// failure of a native device).  Python errors are caught and count as none,
// with -EIO as the answer, so that a caller can tell them from None.
bool qn_vfs_blockdev_ioctl(qn_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg, qn_int_t *out);
