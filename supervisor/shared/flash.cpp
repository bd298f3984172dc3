// The program drive's virtual disk over the internal flash: the boot record
// in block 0 is made on every read and never stored, and block n >= 1 is
// flash block n - 1.
#include "supervisor/shared/flash.h"

#include <cstring>

#include "ports/zephyr/supervisor/internal_flash.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/usb_msc.h"


// Set by the first write after a flush, under the drive mutex, so that the
// tick is enabled once per dirty period.
static bool filesystem_dirty;

static void build_boot_record(uint8_t *dest) {
    memset(dest, 0, FLASH_BLOCK_SIZE);
    uint32_t sectors = supervisor_flash_get_block_count();
    uint8_t *entry = dest + 446;
    uint8_t chs = sectors == 0 ? 0x00 : 0xFF;
    entry[0] = 0x00;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = 0x06;
    entry[5] = entry[6] = entry[7] = chs;
    const uint32_t first_lba = 1;
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = (uint8_t)(first_lba >> (8 * i));
        entry[12 + i] = (uint8_t)(sectors >> (8 * i));
    }
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

static int flash_read_blocks(void *self, uint8_t *dest, uint32_t block, uint32_t count) {
    (void)self;
    return flash_disk_read(dest, block, count);
}

static int flash_write_blocks(void *self, const uint8_t *src, uint32_t block, uint32_t count) {
    (void)self;
    return flash_disk_write(src, block, count);
}

static bool flash_ioctl(void *self, uint32_t cmd, uint32_t arg, uint32_t *out) {
    (void)arg;
    *out = 0;
    switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            // A failed write-back is a failed sync: the caller must not
            // believe its data reached the flash.
            *out = (uint32_t)supervisor_flash_flush();
            return *out == 0;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = flash_disk_block_count();
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = (uint32_t)((qn_vfs_blockdev_t *)self)->block_size;
            return true;
        default:
            return false;
    }
}

uint32_t flash_disk_block_count(void) {
    uint32_t count = supervisor_flash_get_block_count();
    return count == 0 ? 0 : count + 1;
}

int flash_disk_read(uint8_t *dest, uint32_t block, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        build_boot_record(dest);
        return count > 1 ? supervisor_flash_read_blocks(dest + FLASH_BLOCK_SIZE, 0, count - 1) : 0;
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

int flash_disk_write(const uint8_t *src, uint32_t block, uint32_t count) {
    if (block == 0) {
        return count <= 1 ? 0 : 1;
    }
    port_internal_flash_lock();
    if (!filesystem_dirty) {
        supervisor_enable_tick();
        filesystem_dirty = true;
    }
    int result = supervisor_flash_write_blocks(src, block - 1, count);
    port_internal_flash_unlock();
    return result;
}

int flash_disk_sync(void) { return supervisor_flash_flush(); }

void flash_disk_lock(void) { port_internal_flash_lock(); }

void flash_disk_unlock(void) { port_internal_flash_unlock(); }

// The drive is shared with the USB host's thread, so its volume has the
// table whose functions lock it.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    qn_vfs_fat_init_native(vfs, &usb_msc_shared_disk, 1);
    vfs->blockdev.flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
    vfs->blockdev.block_size = FLASH_BLOCK_SIZE;
    qn_vfs_blockdev_init_native(&vfs->blockdev, &vfs->blockdev, flash_read_blocks, flash_write_blocks, flash_ioctl);
}

int supervisor_flash_flush(void) {
    port_internal_flash_lock();
    int result = port_internal_flash_flush();
    // The data stay dirty, and the tick keeps running for the next try,
    // while the write-back fails.
    if (result == 0 && filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
    port_internal_flash_unlock();
    return result;
}

void supervisor_flash_release_cache(void) { port_internal_flash_release_cache(); }

bool filesystem_dirty_get(void) { return filesystem_dirty; }
