// The program drive: mounting (or formatting) it at start-up, writing its
// cache back, and the rules that decide whether Python code or the USB host
// may write to a volume.
#pragma once

#include <cstdint>

#include "extmod/vfs_fat.h"

// Mounts the drive; formats it when it has no file system and
// create_allowed, or always when force_create.  False when there is no
// usable drive.  When the board has a host folder mounted (the simulated
// board run on a program file) that folder is the drive instead.
bool filesystem_init(bool create_allowed, bool force_create);
// Makes the drive the whole mount table and the current mount of a fresh
// interpreter, with "/" as the current directory.
void filesystem_start_vm(void);
// Formats the drive afresh with its default files and restarts the board.
[[noreturn]] void filesystem_erase_and_reset(void);
// Writes the cache back and frees it (before each interpreter run).
void filesystem_flush(void);
// From every supervisor tick (1 ms) and from the background tick.
void filesystem_tick(void);
void filesystem_background(void);
bool filesystem_present(void);
// The drive's volume, null when it is not a mounted FAT volume.
fs_user_mount_t *filesystem_korvane(void);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);

// The FAT volume holding an absolute path and the path within it, or null.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

// The USB side's claim on a volume: false when it is already claimed.
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

// Reading a file of the drive without the Python file objects, for the
// supervisor (settings, program files) before and between interpreter runs.
struct drive_file_t {
    void *handle;                 // the host folder's file, or null
    fat_file_t fp;
    bool is_fat;
    uint8_t pos;
    uint8_t len;
    uint8_t buf[32];
};
bool filesystem_read_open(drive_file_t *file, const char *path);
// The next byte, or -1 at the end or after a read error.
int filesystem_read_byte(drive_file_t *file);
void filesystem_read_close(drive_file_t *file);
