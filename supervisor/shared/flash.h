// The program drive's virtual disk: a boot record synthesised in block 0 and
// the internal flash's 512-byte blocks behind it, as the FAT layer and the
// USB host see them.
//
// Every function here takes the drive mutex (re-entrant for its owner), so
// the USB stack's thread and the main thread may call them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extmod/vfs_fat.h"

#define FLASH_BLOCK_SIZE (512)

// Blocks of the virtual disk: the flash's blocks plus the boot record; 0
// without a usable flash partition.
uint32_t flash_disk_block_count(void);
// 0 on success, 1 on failure.  A write that starts at block 0 changes
// nothing: it succeeds when it covers block 0 alone and fails otherwise.  A
// write outside the disk fails without writing anything.
int flash_disk_read(uint8_t *dest, uint32_t block, uint32_t count);
int flash_disk_write(const uint8_t *src, uint32_t block, uint32_t count);
// Writes the cache back to flash and keeps it; 0, or 1 when the write-back
// failed (the data stay cached and dirty for the next try).
int flash_disk_sync(void);

// The drive mutex itself, for callers that must hold it across several
// calls (the USB side's patch of the FAT layer's window after a write).
void flash_disk_lock(void);
void flash_disk_unlock(void);

// Makes vfs a FAT volume over the virtual disk (partition 1).
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
// Writes the cache back (keeping it) and clears the dirty mark; 0 or 1 as
// flash_disk_sync.
int supervisor_flash_flush(void);
// Writes the cache back and frees it.
void supervisor_flash_release_cache(void);
// Set by the first write after a flush; the flush clears it.
bool filesystem_dirty_get(void);
