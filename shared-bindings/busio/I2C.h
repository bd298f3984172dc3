// busio.I2C: a bus bound to one of the board's I2C controllers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The record is the port's; the bindings only pass it along.
struct busio_i2c_obj_t;
struct device;

extern const qn_obj_type_t busio_i2c_type;

// Binds an object (allocated by the caller with busio_i2c_type) to a
// controller: no lock is held.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *controller);
size_t common_hal_busio_i2c_obj_size(void);
// After the record was copied to a new place (out of the heap): its kernel
// objects are set up again there, and no lock is held.
void common_hal_busio_i2c_moved(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);

// Fails when the bus is already locked, also by this object.
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address);
// 0, or the errno value of the failure: EOPNOTSUPP, EBUSY or EIO.
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len);
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len);
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, const uint8_t *out_data,
                                    size_t out_len, uint8_t *in_data, size_t in_len);
