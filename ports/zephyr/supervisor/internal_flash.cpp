#include "ports/zephyr/supervisor/internal_flash.h"

#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include <cstring>

#include "py/qnhal.h"

static constexpr uint32_t BLOCK_SIZE = 512;

// Row flags, one byte per block of the cached page.
enum : uint8_t {
    ROW_CACHED = 0x01,            // the block's current content is in the cache
    ROW_DIRTY = 0x02,             // written since the page was cached
    ROW_ERASED = 0x04,            // all erase value: nothing to write back
};

// A journal record: a rewrite of the page at `page` began, with the new
// content (as it stands in the scratch page) having checksum `crc`; or the
// last rewrite is done.  `check` covers the first three words, so a record
// cut short by a power failure is recognised.
struct journal_record_t {
    uint32_t magic;
    uint32_t page;
    uint32_t crc;
    uint32_t check;
};
static_assert(sizeof(journal_record_t) == 16);
static constexpr uint32_t JOURNAL_BEGIN = 0x4a424b31;
static constexpr uint32_t JOURNAL_DONE = 0x4a444b31;

static const struct flash_area *filesystem_area;
static const struct flash_area *journal_area;
static uint8_t _erase_value = 0xFF;
static uint32_t _page_size;
static uint32_t _blocks_per_page;
static uint32_t _page_mask;
static uint32_t _scratch_page_address;
static uint32_t block_count;
static int32_t _current_page_address = -1;
static uint8_t *_row_flags;
static uint8_t **flash_cache_table;
// Offset of the next free record in the journal's page.
static uint32_t journal_next;
static uint32_t journal_size;
static struct k_mutex _mutex;
static bool initialised;
// Room for one block, for copying between pages without the RAM cache.
static uint8_t block_buffer[BLOCK_SIZE];

struct flash_lock_t {
    flash_lock_t() { k_mutex_lock(&_mutex, K_FOREVER); }
    ~flash_lock_t() { k_mutex_unlock(&_mutex); }
};

static uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t len) {
    crc = ~crc;
    for (size_t i = 0; i < len; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

static void log_address(uint32_t address, size_t length) { printk("  address %x length %d\n", (unsigned)address, (int)length); }

static bool read_flash(uint32_t address, void *dest, size_t length) {
    int err = flash_area_read(filesystem_area, (off_t)address, dest, length);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        log_address(address, length);
    }
    return err == 0;
}

static bool write_flash(uint32_t address, const void *src, size_t length) {
    int err = flash_area_write(filesystem_area, (off_t)address, src, length);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        log_address(address, length);
    }
    return err == 0;
}

static bool erase_page(uint32_t address) {
    int err = flash_area_erase(filesystem_area, (off_t)address, _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", (int)address, err);
    }
    return err == 0;
}

static bool is_erased(const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (data[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// Whether the block at the address holds only the erase value; a failed
// read counts as not erased.
static bool block_is_erased(uint32_t address) {
    uint8_t head[4];
    if (!read_flash(address, head, sizeof head) || !is_erased(head, sizeof head)) {
        return false;
    }
    return read_flash(address, block_buffer, BLOCK_SIZE) && is_erased(block_buffer, BLOCK_SIZE);
}

// Erases a page unless it is erased already.
static bool make_blank(uint32_t address) {
    for (uint32_t offset = 0; offset < _page_size; offset += BLOCK_SIZE) {
        if (!block_is_erased(address + offset)) {
            return erase_page(address);
        }
    }
    return true;
}

static bool append_record(uint32_t magic, uint32_t page, uint32_t crc) {
    if (journal_area == nullptr) {
        return true;
    }
    journal_record_t record = {magic, page, crc, 0};
    record.check = crc32_update(0, (const uint8_t *)&record, 12);
    int err = flash_area_write(journal_area, (off_t)journal_next, &record, sizeof record);
    journal_next += sizeof record;
    return err == 0;
}

// Makes room for a BEGIN and a DONE record.
static bool journal_reserve(void) {
    if (journal_area == nullptr || journal_next + 2 * sizeof(journal_record_t) <= journal_size) {
        return true;
    }
    if (flash_area_erase(journal_area, 0, journal_size) != 0) {
        return false;
    }
    journal_next = 0;
    return true;
}

static uint32_t scratch_crc(void) {
    uint32_t crc = 0;
    for (uint32_t offset = 0; offset < _page_size; offset += BLOCK_SIZE) {
        if (!read_flash(_scratch_page_address + offset, block_buffer, BLOCK_SIZE)) {
            return 0;
        }
        crc = crc32_update(crc, block_buffer, BLOCK_SIZE);
    }
    return crc;
}

// The second half of a rewrite: the scratch page holds the page's complete
// new content and the journal names the page.  Erase the page, copy the
// scratch page into it, and mark the rewrite done.  Running it again after a
// power cut gives the same result.
static bool copy_scratch_to(uint32_t page) {
    if (!erase_page(page)) {
        return false;
    }
    for (uint32_t offset = 0; offset < _page_size; offset += BLOCK_SIZE) {
        if (!read_flash(_scratch_page_address + offset, block_buffer, BLOCK_SIZE)) {
            return false;
        }
        if (!is_erased(block_buffer, BLOCK_SIZE) && !write_flash(page + offset, block_buffer, BLOCK_SIZE)) {
            return false;
        }
    }
    if (!erase_page(_scratch_page_address)) {
        return false;
    }
    // With the scratch page blank nothing is pending, so a journal without
    // room for the record may simply be erased.
    if (journal_area != nullptr && journal_next + sizeof(journal_record_t) > journal_size) {
        return journal_reserve();
    }
    return append_record(JOURNAL_DONE, page, 0);
}

// Rewrites the cached page from the scratch page, which already holds its
// complete new content.
static bool rewrite_from_scratch(uint32_t page) {
    if (!journal_reserve() || !append_record(JOURNAL_BEGIN, page, scratch_crc())) {
        return false;
    }
    return copy_scratch_to(page);
}

// Finishes a rewrite that a power cut interrupted.  The last good record
// tells: after DONE (or without records) nothing is pending; after BEGIN,
// a scratch page whose checksum matches is the page's new content.
static void journal_recover(void) {
    journal_size = (uint32_t)journal_area->fa_size < _page_size ? (uint32_t)journal_area->fa_size : _page_size;
    journal_record_t last = {0, 0, 0, 0};
    journal_next = 0;
    for (uint32_t offset = 0; offset + sizeof(journal_record_t) <= journal_size; offset += sizeof(journal_record_t)) {
        journal_record_t record;
        if (flash_area_read(journal_area, (off_t)offset, &record, sizeof record) != 0) {
            break;
        }
        if (is_erased((const uint8_t *)&record, sizeof record)) {
            continue;
        }
        // A slot that is not blank is used, even when a cut spoiled it.
        journal_next = offset + sizeof record;
        if (record.check == crc32_update(0, (const uint8_t *)&record, 12) &&
            (record.magic == JOURNAL_BEGIN || record.magic == JOURNAL_DONE)) {
            last = record;
        }
    }
    if (last.magic != JOURNAL_BEGIN || last.page >= _scratch_page_address || last.page % _page_size != 0) {
        return;
    }
    if (scratch_crc() == last.crc) {
        printk("Finishing the rewrite of page %d\n", (int)last.page);
        copy_scratch_to(last.page);
    }
}

static void free_ram_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Gets the RAM cache, or falls back to the scratch page as the cache.
static void allocate_ram_cache(void) {
    flash_cache_table = (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)port_malloc(BLOCK_SIZE, false);
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            for (uint32_t j = i; j < _blocks_per_page; j++) {
                flash_cache_table[j] = nullptr;
            }
            free_ram_cache();
            return;
        }
    }
}

static void forget_cached_page(void) {
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
}

// Writes the cached page back to flash.  On failure the data stay cached
// and dirty, so nothing is lost and the next flush tries again.
static bool flush_keep_cache(bool keep_cache) {
    if (_current_page_address < 0) {
        if (!keep_cache) {
            free_ram_cache();
        }
        return true;
    }
    uint32_t page = (uint32_t)_current_page_address;
    bool any_dirty = false;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        any_dirty |= (_row_flags[i] & ROW_DIRTY) != 0;
    }
    if (flash_cache_table == nullptr) {
        // The scratch page is the cache: complete it with the page's other
        // blocks, then copy it over the page.
        if (any_dirty) {
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                if (_row_flags[i] & ROW_CACHED) {
                    continue;
                }
                uint32_t offset = i * BLOCK_SIZE;
                if (!read_flash(page + offset, block_buffer, BLOCK_SIZE)) {
                    return false;
                }
                if (!is_erased(block_buffer, BLOCK_SIZE) &&
                    !write_flash(_scratch_page_address + offset, block_buffer, BLOCK_SIZE)) {
                    return false;
                }
                _row_flags[i] |= ROW_CACHED;
            }
            if (!rewrite_from_scratch(page)) {
                return false;
            }
        }
        // The scratch page is blank again, so no block of it may be read
        // as the page's content, nor programmed before the next erase.
        forget_cached_page();
        return true;
    }
    if (any_dirty) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (_row_flags[i] & ROW_CACHED) {
                continue;
            }
            if (!read_flash(page + i * BLOCK_SIZE, flash_cache_table[i], BLOCK_SIZE)) {
                return false;
            }
            _row_flags[i] |= ROW_CACHED;
            if (is_erased(flash_cache_table[i], BLOCK_SIZE)) {
                _row_flags[i] |= ROW_ERASED;
            }
        }
        // The new content goes to the scratch page first, for the journal.
        if (!make_blank(_scratch_page_address)) {
            return false;
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            const uint8_t *data = flash_cache_table[i];
            if (!(_row_flags[i] & ROW_ERASED) && !is_erased(data, BLOCK_SIZE) &&
                !write_flash(_scratch_page_address + i * BLOCK_SIZE, data, BLOCK_SIZE)) {
                return false;
            }
        }
        if (!rewrite_from_scratch(page)) {
            return false;
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            _row_flags[i] &= (uint8_t)~ROW_DIRTY;
        }
    }
    if (!keep_cache) {
        free_ram_cache();
        forget_cached_page();
    }
    return true;
}

void supervisor_flash_init(void) {
    if (initialised) {
        return;
    }
    initialised = true;
    k_mutex_init(&_mutex);
    int err = flash_area_open(FIXED_PARTITION_ID(korvane), &filesystem_area);
    if (err != 0) {
        printk("Unable to open KORVANE flash area: %d\n", err);
        filesystem_area = nullptr;
    }
    if (filesystem_area == nullptr || filesystem_area->fa_size < 2 * BLOCK_SIZE) {
        printk("no flash found for filesystem\n");
        filesystem_area = nullptr;
        return;
    }
    _erase_value = flash_area_erased_val(filesystem_area);
    struct flash_pages_info info;
    if (flash_get_page_info_by_offs(filesystem_area->fa_dev, filesystem_area->fa_off, &info) != 0) {
        info.size = BLOCK_SIZE;
    }
    _page_size = info.size < BLOCK_SIZE ? BLOCK_SIZE : (uint32_t)info.size;
    _blocks_per_page = _page_size / BLOCK_SIZE;
    _page_mask = ~(_page_size - 1);
    printk("  erase page size %d\n", (int)_page_size);
    printk("  blocks per page %d\n", (int)_blocks_per_page);
    _scratch_page_address = ((uint32_t)filesystem_area->fa_size - BLOCK_SIZE) & _page_mask;
    block_count = _scratch_page_address / BLOCK_SIZE;
    _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        filesystem_area = nullptr;
        return;
    }
    forget_cached_page();
    if (flash_area_open(FIXED_PARTITION_ID(korvane_journal), &journal_area) != 0 ||
        journal_area->fa_size < sizeof(journal_record_t) * 2) {
        journal_area = nullptr;
    }
    if (journal_area != nullptr) {
        journal_recover();
    }
}

uint32_t supervisor_flash_get_block_size(void) { return BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) { return filesystem_area == nullptr ? 0 : block_count; }

int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    flash_lock_t guard;
    for (uint32_t i = 0; i < count; i++, dest += BLOCK_SIZE) {
        uint32_t b = block + i;
        if (b >= block_count) {
            printk("error reading block %04d\n", (int)b);
            return 1;
        }
        uint32_t address = b * BLOCK_SIZE;
        uint32_t index = (address & ~_page_mask) / BLOCK_SIZE;
        bool ok;
        if ((int32_t)(address & _page_mask) == _current_page_address && (_row_flags[index] & ROW_CACHED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[index], BLOCK_SIZE);
                ok = true;
            } else {
                ok = read_flash(_scratch_page_address + index * BLOCK_SIZE, dest, BLOCK_SIZE);
            }
        } else {
            ok = read_flash(address, dest, BLOCK_SIZE);
        }
        if (!ok) {
            printk("error reading block %04d\n", (int)b);
            return 1;
        }
    }
    return 0;
}

int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    flash_lock_t guard;
    if (block > block_count || count > block_count - block) {
        printk("error writing block %04d\n", (int)(block + count - 1));
        return 1;
    }
    for (uint32_t i = 0; i < count; i++, src += BLOCK_SIZE) {
        uint32_t address = (block + i) * BLOCK_SIZE;
        uint32_t page = address & _page_mask;
        uint32_t index = (address - page) / BLOCK_SIZE;
        if ((int32_t)page != _current_page_address) {
            // A block that is still erased takes its data directly.
            if (block_is_erased(address)) {
                if (!write_flash(address, src, BLOCK_SIZE)) {
                    return 1;
                }
                continue;
            }
            // The old page must reach flash before its cache is reused.
            if (!flush_keep_cache(true)) {
                return 1;
            }
            if (flash_cache_table == nullptr) {
                allocate_ram_cache();
            }
            if (flash_cache_table == nullptr && !make_blank(_scratch_page_address)) {
                return 1;
            }
            _current_page_address = (int32_t)page;
            memset(_row_flags, 0, _blocks_per_page);
        } else if (flash_cache_table == nullptr && (_row_flags[index] & ROW_CACHED)) {
            // Its place in the scratch page is programmed already: write
            // the page back (leaving the scratch page blank) and cache the
            // page afresh.
            if (!flush_keep_cache(true)) {
                return 1;
            }
            _current_page_address = (int32_t)page;
        }
        if (flash_cache_table != nullptr) {
            memcpy(flash_cache_table[index], src, BLOCK_SIZE);
        } else if (!is_erased(src, BLOCK_SIZE) &&
                   !write_flash(_scratch_page_address + index * BLOCK_SIZE, src, BLOCK_SIZE)) {
            return 1;
        }
        _row_flags[index] = ROW_CACHED | ROW_DIRTY;
    }
    return 0;
}

int port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    flash_lock_t guard;
    return flush_keep_cache(true) ? 0 : 1;
}

int port_internal_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    flash_lock_t guard;
    return flush_keep_cache(false) ? 0 : 1;
}

void port_internal_flash_deinit(void) {
    free_ram_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    filesystem_area = nullptr;
    journal_area = nullptr;
    _current_page_address = -1;
    initialised = false;
}

void port_internal_flash_lock(void) { k_mutex_lock(&_mutex, K_FOREVER); }

void port_internal_flash_unlock(void) { k_mutex_unlock(&_mutex); }
