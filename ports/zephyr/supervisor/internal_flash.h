// The internal flash as 512-byte blocks over the drive's partition, with a
// write-back cache of one erase page (in RAM, or failing RAM in the
// partition's scratch page).
//
// Each rewrite of a page is journalled: the page's new content goes to the
// scratch page and a record naming the page goes to the journal partition
// before the page is erased, so a power cut at any moment leaves either the
// old page or the new one, and the next start finishes an interrupted
// rewrite.  Every function takes the drive mutex, which its owner may take
// again.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the partition, works out its geometry and finishes an interrupted
// rewrite; once (later calls do nothing).
void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
// 0 without a usable partition.
uint32_t supervisor_flash_get_block_count(void);
// 0 on success, 1 on failure (also without a partition).
int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Writes the cached page back, keeping it cached; 0, or 1 when the write-back
// failed (the data stay cached and dirty).
int port_internal_flash_flush(void);
// Writes the cached page back and frees the RAM cache; 0 or 1 as above (the
// cache is kept when its data could not be written).
int port_internal_flash_release_cache(void);

// Forgets the partition, the cache and the journal position, as a power
// cycle does; the next supervisor_flash_init starts afresh.
void port_internal_flash_deinit(void);

void port_internal_flash_lock(void);
void port_internal_flash_unlock(void);
