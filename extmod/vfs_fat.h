// FAT volumes: the VfsFat type over a block device and lib/fat, the disk
// functions lib/fat calls, and the mapping of its results to errno values.
#pragma once

#include "extmod/vfs.h"
#include "extmod/vfs_blockdev.h"
#include "lib/fat/fat.h"

struct fs_user_mount_t {
    qn_obj_base_t base;
    qn_vfs_blockdev_t blockdev;
    fat_fs_t fatfs;
    int8_t lock_count;
    // Open files of this volume, so that a sync reaches their entries too.
    // The words are stored inverted: the collector must not take them for
    // references, or an unreachable file would never be finalised.
    uintptr_t open_files[FAT_MAX_OPEN];
};

extern const qn_obj_type_t qn_fat_vfs_type;

// The disk functions for a volume whose drive pointer is its
// fs_user_mount_t, without locks; a volume used from two threads gets a
// table with the same functions and locks of its own.
extern const fat_disk_t qn_vfs_fat_disk;
fat_disk_result_t qn_vfs_fat_disk_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count);
fat_disk_result_t qn_vfs_fat_disk_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count);
fat_disk_result_t qn_vfs_fat_disk_ioctl(void *drive, uint8_t cmd, void *buf);
uint32_t qn_vfs_fat_get_fattime(void *drive);

// lib/fat's result as an errno value (0 for FAT_OK).
int fat_result_to_errno(fat_result_t res);
QN_NORETURN void qn_vfs_fat_raise(fat_result_t res);

// Writable by Python code, by the USB host: the protection rules.
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);

// Sets up an fs_user_mount_t for a native device at vfs (heap or static).
void qn_vfs_fat_init_native(fs_user_mount_t *vfs, const fat_disk_t *disk, uint8_t part);

// Writes the open files' entries and the volume's cached sectors, then asks
// the device to sync; 0 or an errno.
int qn_vfs_fat_sync(fs_user_mount_t *vfs);

// Seconds since 1970 of a FAT date and time, and back.
uint32_t qn_vfs_fat_to_seconds(uint16_t fdate, uint16_t ftime);
void qn_vfs_fat_from_seconds(uint32_t seconds, uint16_t *fdate, uint16_t *ftime);
