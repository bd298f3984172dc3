// The flash driver and the flash map over the simulated NOR flash.
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include <cerrno>

#include "sim/board/nor_flash.h"

// Puts the flash driver calls and the flash map on top of one simulated chip. Area calls check
// their range against the partition, add the partition's start and go on through the device calls,
// which check the device and pass the address to the sim_flash functions. The partition table is
// constant, so opening an area only hands out a pointer into it and closing has nothing to
// release.
const struct device __device_is25wp128 = {"is25wp128", nullptr, nullptr, nullptr};

static const struct flash_parameters nor_parameters = {1, 0xFF};

// The board's partitions: boot header, the firmware image, the drive's
// journal and the drive.
static const struct flash_area partitions[] = {
    {0, 0, 0x000000, 0x020000, &__device_is25wp128},
    {1, 0, 0x020000, 0xDF0000, &__device_is25wp128},
    {2, 0, 0xE10000, 0x010000, &__device_is25wp128},
    {3, 0, 0xE20000, 0x1E0000, &__device_is25wp128},
};

// True when the range lies inside the area. Comparing len with the room left avoids overflow in
// off + len: in the 0x10000-byte journal, offset 0xFF00 takes 0x100 bytes but not 0x101.
static bool area_range(const struct flash_area *fa, off_t off, size_t len) {
    return off >= 0 && (size_t)off <= fa->fa_size && len <= fa->fa_size - (size_t)off;
}

int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    // A negative offset must be refused before the cast, which would turn it into a large address.
    if (dev != &__device_is25wp128 || offset < 0) {
        return -EINVAL;
    }
    return sim_flash_read((uint32_t)offset, data, len);
}

int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    if (dev != &__device_is25wp128 || offset < 0) {
        return -EINVAL;
    }
    return sim_flash_program((uint32_t)offset, data, len);
}

int flash_erase(const struct device *dev, off_t offset, size_t size) {
    if (dev != &__device_is25wp128 || offset < 0) {
        return -EINVAL;
    }
    return sim_flash_erase((uint32_t)offset, size);
}

const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    return dev == &__device_is25wp128 ? &nor_parameters : nullptr;
}

int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    if (dev != &__device_is25wp128 || offset < 0 || (uint64_t)offset >= SIM_FLASH_SIZE) {
        return -EINVAL;
    }
    // Integer division rounds down, so start_offset is the start of the page that contains offset,
    // not offset itself.
    info->index = (uint32_t)offset / SIM_FLASH_PAGE_SIZE;
    info->start_offset = (off_t)(info->index * SIM_FLASH_PAGE_SIZE);
    info->size = SIM_FLASH_PAGE_SIZE;
    return 0;
}

// The four areas lie end to end, for example 0x020000 + 0xDF0000 = 0xE10000, where the journal
// starts; the last ends at 0x1000000. Moving one boundary means changing both neighbours.
int flash_area_open(uint8_t id, const struct flash_area **fa) {
    for (const struct flash_area &area : partitions) {
        if (area.fa_id == id) {
            *fa = &area;
            return 0;
        }
    }
    return -ENOENT;
}

void flash_area_close(const struct flash_area *fa) { (void)fa; }

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    return area_range(fa, off, len) ? flash_read(fa->fa_dev, fa->fa_off + off, dst, len) : -EINVAL;
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    return area_range(fa, off, len) ? flash_write(fa->fa_dev, fa->fa_off + off, src, len) : -EINVAL;
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    return area_range(fa, off, len) ? flash_erase(fa->fa_dev, fa->fa_off + off, len) : -EINVAL;
}

// Needs an area on the flash device above, since flash_get_parameters returns null for another
// one; the table's areas all qualify.
uint8_t flash_area_erased_val(const struct flash_area *fa) { return flash_get_parameters(fa->fa_dev)->erase_value; }
