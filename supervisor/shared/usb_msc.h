// The drive as a USB host sees it: the mass-storage disk's functions, run
// on the USB stack's thread.
#pragma once

#include "extmod/vfs_fat.h"

// The table for a volume the host shares: the volume's disk functions
// with a volume lock, so that the FAT library's calls on the main thread
// and the disk's change of the sector window after a host write take
// turns.
extern const fat_disk_t usb_msc_shared_disk;

// Gives the disk its functions, after the drive is mounted; until then the
// host sees no medium.  usb_init registers the disk.
void usb_msc_init(void);

// The volume the host sees: by default (null) the internal drive.  Tests
// and boards without one name another native volume.
void usb_msc_set_volume(fs_user_mount_t *vfs);
