// Zephyr driver errors as the errno values busio raises.
#pragma once

#include "py/qnerrno.h"

// The board's C library numbers: ENOTSUP is 134, EBUSY 16.
static inline int busio_errno_from_zephyr(int err) {
    if (err == -134) {
        return QN_EOPNOTSUPP;
    }
    if (err == -16) {
        return QN_EBUSY;
    }
    return QN_EIO;
}
