// Flash memory devices: byte reads, programs of erased bytes, page erases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <zephyr/device.h>

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};

// Device-relative access: 0 on success, a negative error number on failure.
int flash_read(const struct device *dev, off_t offset, void *data, size_t len);
int flash_write(const struct device *dev, off_t offset, const void *data, size_t len);
int flash_erase(const struct device *dev, off_t offset, size_t size);
const struct flash_parameters *flash_get_parameters(const struct device *dev);

// The board's QSPI NOR flash.
DEVICE_DT_DECLARE(is25wp128);
