// The I2C bus record over a Zephyr I2C controller.
#pragma once

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "shared-bindings/busio/I2C.h"

struct busio_i2c_obj_t {
    qn_obj_base_t base;
    const struct device *i2c_device;
    // The bus lock; the kernel records its owner, so a copy of the record
    // needs a fresh one (common_hal_busio_i2c_moved).
    struct k_mutex mutex;
    bool has_lock;
};
