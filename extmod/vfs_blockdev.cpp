// The block-device adapter.  Python devices are called with a bytearray
// view of the caller's buffer; their result is success for None, True or 0,
// EIO for False, that error for a negative number and EINVAL otherwise.
#include <cstring>

#include "extmod/vfs_blockdev.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Puts native functions and Python objects behind the same read, write and ioctl calls. One of the
// two init functions fills the structure and its flags, and the calls then branch on
// BLOCKDEV_NATIVE. Python methods sit in arrays with room for their arguments, which call_blocks
// and the ioctl fill in place for a call. The init functions do not set block_size; it must be
// non-zero before a Python device is read or written.
void qn_vfs_blockdev_init_native(qn_vfs_blockdev_t *self, void *dev, qn_vfs_native_read_t read,
                                 qn_vfs_native_write_t write, qn_vfs_native_ioctl_t ioctl) {
    self->flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
    self->native.read = read;
    self->native.write = write;
    self->native.ioctl = ioctl;
    self->native.self = dev;
}

void qn_vfs_blockdev_init(qn_vfs_blockdev_t *self, qn_obj_t bdev) {
    qn_load_method(bdev, QN_QSTR_readblocks, self->readblocks);
    // Optional: a null first slot marks the device read-only, and writes then give EROFS.
    qn_load_method_maybe(bdev, QN_QSTR_writeblocks, self->writeblocks);
    qn_load_method_maybe(bdev, QN_QSTR_ioctl, self->ioctl);
    // The flag records which layout the ioctl slots have. Without it, slots 0 and 1 hold sync and
    // slots 2 and 3 hold count.
    if (self->ioctl[0] != QN_OBJ_NULL) {
        self->flags |= BLOCKDEV_HAS_IOCTL;
    } else {
        // The older protocol: sync (optional) and count in the ioctl slots.
        qn_load_method_maybe(bdev, QN_QSTR_sync, self->ioctl);
        qn_load_method(bdev, QN_QSTR_count, self->ioctl + 2);
    }
}

// Calls a Python read or write method; errors raised by it become EIO so
// that the FAT layer sees a failed device, not a non-local exit.
static int call_blocks(qn_obj_t *method, uint32_t block, uint32_t count, size_t block_size, const uint8_t *buf) {
    // Keeps count * block_size from wrapping. With a 32-bit size_t and 512-byte blocks the limit
    // is 8388607 blocks.
    if (count > SIZE_MAX / block_size) {
        return -QN_EINVAL;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return -QN_EIO;
    }
    method[2] = qn_obj_new_int_from_uint(block);
    // The view shares the caller's buffer without a copy, so a read method fills it directly.
    qn_obj_t view = qn_obj_new_memoryview('B', count * block_size, (void *)buf);
    ((qn_obj_array_t *)view)->typecode |= QN_MEMORYVIEW_WRITABLE;
    method[3] = view;
    qn_obj_t ret = qn_call_method_n_kw(2, 0, method);
    nlr_pop();
    // Clearing the slots keeps the long-lived structure from holding on to the view after the
    // call.
    method[2] = method[3] = QN_OBJ_NULL;
    if (ret == qn_const_none || ret == qn_const_true) {
        return 0;
    }
    if (ret == qn_const_false) {
        return -QN_EIO;
    }
    if (qn_obj_is_small_int(ret)) {
        qn_int_t v = qn_obj_small_int_value(ret);
        // 0 is success, -5 is passed on as -5, and 5 becomes -EINVAL.
        return v == 0 ? 0 : v < 0 ? (int)v : -QN_EINVAL;
    }
    return -QN_EINVAL;
}

int qn_vfs_blockdev_read(qn_vfs_blockdev_t *self, uint32_t block, uint32_t count, uint8_t *buf) {
    if (self->flags & BLOCKDEV_NATIVE) {
        // Whatever non-zero code a native function returns is reported as EIO.
        return self->native.read(self->native.self, buf, block, count) == 0 ? 0 : -QN_EIO;
    }
    return call_blocks(self->readblocks, block, count, self->block_size, buf);
}

int qn_vfs_blockdev_write(qn_vfs_blockdev_t *self, uint32_t block, uint32_t count, const uint8_t *buf) {
    if (self->flags & BLOCKDEV_NATIVE) {
        if (self->native.write == nullptr) {
            return -QN_EROFS;
        }
        return self->native.write(self->native.self, buf, block, count) == 0 ? 0 : -QN_EIO;
    }
    if (self->writeblocks[0] == QN_OBJ_NULL) {
        return -QN_EROFS;
    }
    return call_blocks(self->writeblocks, block, count, self->block_size, buf);
}

bool qn_vfs_blockdev_ioctl(qn_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg, qn_int_t *out) {
    *out = 0;
    if (self->flags & BLOCKDEV_NATIVE) {
        uint32_t answer = 0;
        if (!self->native.ioctl(self->native.self, cmd, arg, &answer)) {
            return false;
        }
        *out = (qn_int_t)answer;
        return true;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        *out = -QN_EIO;
        return false;
    }
    qn_obj_t ret = qn_const_none;
    if (self->flags & BLOCKDEV_HAS_IOCTL) {
        self->ioctl[2] = QN_OBJ_NEW_SMALL_INT(cmd);
        self->ioctl[3] = QN_OBJ_NEW_SMALL_INT(arg);
        ret = qn_call_method_n_kw(2, 0, self->ioctl);
        self->ioctl[2] = self->ioctl[3] = QN_OBJ_NULL;
    } else if (cmd == BLOCKDEV_IOCTL_SYNC && self->ioctl[0] != QN_OBJ_NULL) {
        ret = qn_call_method_n_kw(0, 0, self->ioctl);
    } else if (cmd == BLOCKDEV_IOCTL_BLOCK_COUNT) {
        // The older protocol knows sync and the block count. Other commands, such as the block
        // size, leave ret as None, and the caller is told there was no answer.
        ret = qn_call_method_n_kw(0, 0, self->ioctl + 2);
    }
    bool have = false;
    if (ret != qn_const_none) {
        have = qn_obj_get_int_maybe(ret, out);
    }
    nlr_pop();
    return have;
}
