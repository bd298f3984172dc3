// The flash map: partitions of the board's 16 MiB NOR flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <zephyr/device.h>
#include <zephyr/drivers/flash.h>

#define FIXED_PARTITION_ID(label) label##_partition_id
// The program drive's partition, and the page before it where the drive
// journals each page it rewrites.
#define korvane_journal_partition_id 2
#define korvane_partition_id 3

struct flash_area {
    uint8_t fa_id;
    uint8_t pad;
    off_t fa_off;
    size_t fa_size;
    const struct device *fa_dev;
};

// Area-relative access: 0 on success, a negative error number on failure.
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
uint8_t flash_area_erased_val(const struct flash_area *fa);

struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};
// The page holding the device-relative offset.
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info);
