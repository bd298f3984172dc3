// I2C transfers through the Zephyr I2C driver.
#include "ports/zephyr/common-hal/busio/I2C.h"

#include <zephyr/drivers/i2c.h>

#include "py/qnerrno.h"
#include "ports/zephyr/common-hal/busio/zephyr_errno.h"

// Binds a bus record to a Zephyr controller and turns reads and writes into message arrays for one
// blocking driver call. The record must be constructed before any other call, since that sets up
// the controller pointer, the mutex and the flag mirroring it. The transfer functions do not check
// the lock; holding it is up to the caller.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *controller) {
    self->i2c_device = controller;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

size_t common_hal_busio_i2c_obj_size(void) { return sizeof(busio_i2c_obj_t); }

// The record at its new address starts unlocked, even if it was locked before the move.
void common_hal_busio_i2c_moved(busio_i2c_obj_t *self) {
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {
    // The controller belongs to the board; there is nothing to release.
    (void)self;
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    // The kernel mutex lets its owner lock it again; the bus must not, or
    // two devices on it could interleave their transactions.
    if (self->has_lock) {
        return false;
    }
    // K_NO_WAIT makes a mutex held by another thread fail at once instead of blocking.
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    if (self->has_lock) {
        // Cleared before the mutex is released; afterwards, it could overwrite the flag of a
        // thread that had just taken the lock.
        self->has_lock = false;
        k_mutex_unlock(&self->mutex);
    }
}

static int transfer(busio_i2c_obj_t *self, struct i2c_msg *msgs, uint8_t count, uint16_t address) {
    int err = i2c_transfer(self->i2c_device, msgs, count, address);
    // Zero passes through; -16, for example, becomes QN_EBUSY.
    return err == 0 ? 0 : busio_errno_from_zephyr(err);
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address) {
    uint8_t nothing = 0;
    // A zero-length write puts only the address on the bus, so success means a device acknowledged
    // it.
    struct i2c_msg msg = {&nothing, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, address) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len) {
    struct i2c_msg msg = {(uint8_t *)data, (uint32_t)len, I2C_MSG_WRITE | I2C_MSG_STOP};
    return transfer(self, &msg, 1, address);
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len) {
    struct i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ | I2C_MSG_STOP};
    return transfer(self, &msg, 1, address);
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, const uint8_t *out_data,
                                    size_t out_len, uint8_t *in_data, size_t in_len) {
    // The first message has no stop and the second begins with a restart, so the bus is not given
    // up between them.
    struct i2c_msg msgs[2] = {
        {(uint8_t *)out_data, (uint32_t)out_len, I2C_MSG_WRITE},
        {in_data, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return transfer(self, msgs, 2, address);
}
