// Bus devices: one address on an I2C bus, or one chip select on an SPI
// bus, used in with blocks.  They reach the bus through its Python methods,
// so any object with the bus methods will do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct zorbin_bus_device_i2cdevice_obj_t {
    qn_obj_base_t base;
    qn_obj_t i2c;
    uint8_t device_address;
};

struct zorbin_bus_device_spidevice_obj_t {
    qn_obj_base_t base;
    qn_obj_t spi;
    // A DigitalInOut, or None.
    qn_obj_t chip_select;
    uint32_t baudrate;
    bool cs_active_value;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
};

// Raises ValueError when probe is true and nothing answers at the address.
void common_hal_zorbin_bus_device_i2cdevice_construct(zorbin_bus_device_i2cdevice_obj_t *self, qn_obj_t i2c,
                                                      uint8_t address, bool probe);
// Takes the bus lock, running background work between attempts; gives up
// without it once an exception is pending (and raises it when raise_pending).
bool zorbin_bus_device_lock(qn_obj_t bus, bool raise_pending);
void zorbin_bus_device_unlock(qn_obj_t bus);
// Calls the bus's method with the address (when given) and the arguments,
// then the keywords: start arguments always, end arguments only when they
// differ from the default end.
void zorbin_bus_device_i2c_call(zorbin_bus_device_i2cdevice_obj_t *self, qstr method, size_t n_buffers,
                                const qn_obj_t *buffers, size_t n_ranges, const qstr *names, const qn_int_t *values);

void common_hal_zorbin_bus_device_spidevice_construct(zorbin_bus_device_spidevice_obj_t *self, qn_obj_t spi,
                                                      qn_obj_t chip_select, bool cs_active_value, uint32_t baudrate,
                                                      uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
qn_obj_t common_hal_zorbin_bus_device_spidevice_enter(zorbin_bus_device_spidevice_obj_t *self);
void common_hal_zorbin_bus_device_spidevice_exit(zorbin_bus_device_spidevice_obj_t *self);
