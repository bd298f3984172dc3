// busio.SPI: a bus bound to one of the board's SPI controllers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct busio_spi_obj_t;
struct device;

extern const qn_obj_type_t busio_spi_type;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *controller);
size_t common_hal_busio_spi_obj_size(void);
void common_hal_busio_spi_moved(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);

// Values already checked: polarity and phase 0 or 1, bits 8 or 9.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
// The slot of the configuration in use (0 or 1).
uint8_t common_hal_busio_spi_active_config(busio_spi_obj_t *self);

// Transfers return false on any failure, also when a pending exception
// ended the wait; the transfer has then been stopped, so the buffers are
// free again when these return.
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *out_data, uint8_t *in_data, size_t len);
