// Memory that keeps its contents across a warm reset (not a power cycle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <zephyr/device.h>

ssize_t retained_mem_size(const struct device *dev);
int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size);
int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer, size_t size);
