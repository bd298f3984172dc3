// The drive's disk for the USB mass-storage class: the supervisor gives the
// disk's functions, and usb_init registers the disk with Zephyr's
// disk-access service (usb_msc_disk_register, ports/zephyr/supervisor/usb.h)
// under the name the mass-storage class serves.
#pragma once

#include <cstdint>

#include "lib/fat/fat.h"

// Each returns 0 or a negative error number; status answers the disk
// status bits below.
struct port_disk_functions_t {
    int (*init)(void);
    int (*status)(void);
    int (*read)(uint8_t *buf, uint32_t start, uint32_t count);
    int (*write)(const uint8_t *buf, uint32_t start, uint32_t count);
    int (*ioctl)(uint8_t cmd, void *buf);
};

enum {
    PORT_DISK_STATUS_OK = 0x00,
    PORT_DISK_STATUS_NOMEDIA = 0x02,
    PORT_DISK_STATUS_WR_PROTECT = 0x04,
};

enum {
    PORT_DISK_IOCTL_GET_SECTOR_COUNT = 1,
    PORT_DISK_IOCTL_GET_SECTOR_SIZE = 2,
    PORT_DISK_IOCTL_CTRL_SYNC = 5,
};

enum {
    PORT_EIO = 5,
    PORT_EROFS = 30,
    PORT_ENOTSUP = 134,
};

// The disk's name for the host: "KORVANE".
extern const char port_usb_disk_name[];

// The disk's functions; until they are given the disk has no medium.
void port_usb_disk_set_functions(const port_disk_functions_t *functions);

// A line of the board's log (not the user's console); fmt takes one int.
void port_disk_log(const char *fmt, int value = 0);

// Volume locks for the FAT library's table (fat_disk_t), for a volume that
// the USB stack's thread and the main thread share: kernel mutexes,
// re-entrant for their owner, taken within FAT_LOCK_TIMEOUT_MS.
bool port_volume_lock_create(void *drive, fat_lock_t *lock);
bool port_volume_lock_take(fat_lock_t lock);
void port_volume_lock_give(fat_lock_t lock);
void port_volume_lock_delete(fat_lock_t lock);
