// The collected heap: mark and sweep over one or more areas.
//
// Invariants (gc_validate checks them; debug builds assert them after every
// collection):
//
// 1. Block states.  Each block of an area's pool has two bits in the
//    allocation table: FREE (unused), HEAD (first block of an allocation),
//    TAIL (a following block of the same allocation) or MARK (a HEAD reached
//    by the collection in progress).  A TAIL follows a HEAD, MARK or TAIL and
//    never starts the pool.  MARK exists only between gc_collect_start and
//    the sweep.  The byte after each allocation table is always 0, so that
//    counting the TAILs of an area's last allocation stops there.  No block
//    above an area's gc_last_used_block is in use, and every FREE block below
//    its gc_last_free_atb_index is covered by an entry of the free cache.
// 2. Per-block bits.  The finaliser bit is set only on a HEAD (or MARK); it
//    says that the first word is the object's type and that its __del__ runs
//    when it dies.  The collect bit of a HEAD says whether the allocation's
//    words are scanned; texts, interned-string chunks and raw buffers are
//    allocated pointer-free and never scanned.
// 3. Roots.  A collection keeps what is reachable from the 54 interpreter-
//    state words from the thread state's dict_locals onward (where the
//    runtime keeps everything it owns), the used part of the frame stack, the
//    registers and machine stack (conservatively), and what the supervisor's
//    gc_collect passes to gc_collect_root and gc_collect_ptr: the state's
//    supervisor_roots record (the mount table and current interned-string
//    chunk), the port, the background-callback queue and the displays.
// 4. Holders of object words.  Only those roots and scanned blocks keep an
//    object alive.  A pointer held anywhere else (static data, port memory, a
//    pointer-free block) does not, so an object under construction must stay
//    reachable from the stack or a root until it is linked in.
// 5. Pointers.  A word counts only if it is 16-byte aligned, lies inside an
//    area's pool and addresses a HEAD; a pointer into the middle of an
//    allocation keeps nothing alive.
// 6. Locking.  gc_lock_depth bit 0 is set while a collection runs; 2 and
//    above are explicit locks.  While it is non-zero nothing is allocated,
//    and from 2 nothing is freed either.  Finalisers run with bit 0 set, so
//    they can neither allocate nor start a nested collection.
// 7. Areas.  The first area's record lives in the memory state and the area
//    is never given back.  Every added area came from port_malloc, keeps its
//    record at the start of its own region, and goes back to port_free as
//    soon as a sweep finds it empty.
#include "py/gc.h"

#include <cstring>

#include "py/failalloc.h"
#include "py/qnhal.h"
#include "py/state.h"

#if QUARN_DEBUG_GC_STRESS && QUARN_ASAN
#include <sanitizer/asan_interface.h>
#endif

typedef qn_state_mem_area_t area_t;

static constexpr size_t BYTES_PER_BLOCK = QUARN_BYTES_PER_GC_BLOCK;
static constexpr size_t WORDS_PER_BLOCK = BYTES_PER_BLOCK / sizeof(void *);
static constexpr size_t BITS_PER_BYTE = 8;
static constexpr size_t BLOCKS_PER_ATB = 4;
static constexpr size_t BLOCKS_PER_FTB = 8;

// What one allocation-table byte costs in bits: itself, a finaliser bit and a
// collect bit for each of its blocks, and the blocks.
static constexpr size_t BITS_PER_ATB_WITH_BLOCKS =
    BITS_PER_BYTE + 2 * BLOCKS_PER_ATB + BLOCKS_PER_ATB * BYTES_PER_BLOCK * BITS_PER_BYTE;
static_assert(BITS_PER_ATB_WITH_BLOCKS == 528);

enum : unsigned { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };

// The roots are one run of words across the end of the thread state and the
// start of the VM state.
static_assert(offsetof(qn_state_ctx_t, vm) == offsetof(qn_state_ctx_t, thread) + sizeof(qn_state_thread_t));
static_assert(offsetof(qn_state_vm_t, last_pool) == 0);
static constexpr size_t ROOT_WORDS = QN_STATE_THREAD_ROOT_WORDS + QN_STATE_VM_ROOT_WORDS;
static_assert(ROOT_WORDS == 54);

bool gc_stress_enabled = QUARN_DEBUG_GC_STRESS;
void (*gc_finaliser_hook)(void *obj) = nullptr;

static inline size_t ftb_byte_len(size_t atb_len) {
    return (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
}

static inline size_t area_blocks(const area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

static inline unsigned block_kind(const area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

static inline void set_block_kind(area_t *area, size_t block, unsigned kind) {
    uint8_t *entry = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *entry = (uint8_t)((*entry & ~(3u << shift)) | (kind << shift));
}

static inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}

static inline void bit_set(uint8_t *table, size_t block, bool value) {
    uint8_t mask = (uint8_t)(1u << (block % BLOCKS_PER_FTB));
    if (value) {
        table[block / BLOCKS_PER_FTB] |= mask;
    } else {
        table[block / BLOCKS_PER_FTB] &= (uint8_t)~mask;
    }
}

static inline uint8_t *block_ptr(const area_t *area, size_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}

static inline size_t ptr_block(const area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / BYTES_PER_BLOCK;
}

// Sets blocks first..last (inclusive) to kind, whole table bytes at a time
// where the range covers them.
static void set_blocks_kind(area_t *area, size_t first, size_t last, unsigned kind) {
    size_t block = first;
    while (block <= last && block % BLOCKS_PER_ATB != 0) {
        set_block_kind(area, block++, kind);
    }
    if (block + BLOCKS_PER_ATB - 1 <= last) {
        size_t n_bytes = (last + 1 - block) / BLOCKS_PER_ATB;
        memset(&area->gc_alloc_table_start[block / BLOCKS_PER_ATB], (int)(kind * 0x55u), n_bytes);
        block += n_bytes * BLOCKS_PER_ATB;
    }
    while (block <= last) {
        set_block_kind(area, block++, kind);
    }
}

// Number of blocks of the allocation starting at block; the gap byte ends
// the count at the last block of the pool.
static inline size_t allocation_blocks(const area_t *area, size_t block) {
    size_t n = 1;
    while ((block + n) % BLOCKS_PER_ATB != 0) {
        if (block_kind(area, block + n) != AT_TAIL) {
            return n;
        }
        ++n;
    }
    // Four TAILs fill a table byte with 0xAA.
    const uint8_t *entry = &area->gc_alloc_table_start[(block + n) / BLOCKS_PER_ATB];
    while (*entry == 0xAA) {
        ++entry;
        n += BLOCKS_PER_ATB;
    }
    while (block_kind(area, block + n) == AT_TAIL) {
        ++n;
    }
    return n;
}

// For each allocation-table byte: how many FREE blocks it starts with, and
// the longest run of FREE blocks anywhere in it.
struct atb_runs_t {
    uint8_t lead[256];
    uint8_t longest[256];
    // The first FREE block (BLOCKS_PER_ATB when none).
    uint8_t first_free[256];
    // Free blocks at the end of the byte, and where the first run of n free
    // blocks inside it starts (BLOCKS_PER_ATB for none), for n = 2 to 4.
    uint8_t trail[256];
    uint8_t run_at[BLOCKS_PER_ATB - 1][256];
};

static constexpr atb_runs_t make_atb_runs() {
    atb_runs_t t = {};
    for (unsigned entry = 0; entry < 256; ++entry) {
        unsigned lead = 0;
        while (lead < BLOCKS_PER_ATB && ((entry >> (2 * lead)) & 3) == AT_FREE) {
            ++lead;
        }
        unsigned run = 0;
        unsigned longest = 0;
        for (unsigned i = 0; i < BLOCKS_PER_ATB; ++i) {
            run = ((entry >> (2 * i)) & 3) == AT_FREE ? run + 1 : 0;
            longest = run > longest ? run : longest;
        }
        unsigned first = 0;
        while (first < BLOCKS_PER_ATB && ((entry >> (2 * first)) & 3) != AT_FREE) {
            ++first;
        }
        t.lead[entry] = (uint8_t)lead;
        t.longest[entry] = (uint8_t)longest;
        t.first_free[entry] = (uint8_t)first;
        unsigned trail = 0;
        while (trail < BLOCKS_PER_ATB && ((entry >> (2 * (BLOCKS_PER_ATB - 1 - trail))) & 3) == AT_FREE) {
            ++trail;
        }
        t.trail[entry] = (uint8_t)trail;
        for (unsigned n = 2; n <= BLOCKS_PER_ATB; ++n) {
            unsigned at = BLOCKS_PER_ATB;
            run = 0;
            for (unsigned i = 0; i < BLOCKS_PER_ATB && at == BLOCKS_PER_ATB; ++i) {
                run = ((entry >> (2 * i)) & 3) == AT_FREE ? run + 1 : 0;
                if (run == n) {
                    at = i + 1 - n;
                }
            }
            t.run_at[n - 2][entry] = (uint8_t)at;
        }
    }
    return t;
}

static constexpr atb_runs_t atb_runs = make_atb_runs();

// One past the highest block a walk over the area must visit.
static inline size_t used_limit(const area_t *area) {
    size_t total = area_blocks(area);
    size_t limit = area->gc_last_used_block + 1;
    return limit < total ? limit : total;
}

// The area that held the last pointer found: neighbouring words mostly
// point into the same area.  Only a hint, checked before use and reset with
// the heap.
static area_t *last_hit_area = nullptr;

static area_t *small_run_area = nullptr;

static area_t *find_ptr_area(const void *ptr) {
    for (area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        if ((const uint8_t *)ptr >= area->gc_pool_start && (const uint8_t *)ptr < area->gc_pool_end) {
            last_hit_area = area;
            return area;
        }
    }
    return nullptr;
}

// The area whose pool holds ptr, for block-aligned pointers only.
static inline area_t *aligned_ptr_area(const void *ptr) {
    if (((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    area_t *hint = last_hit_area;
    if (hint != nullptr && (const uint8_t *)ptr >= hint->gc_pool_start && (const uint8_t *)ptr < hint->gc_pool_end) {
        return hint;
    }
    return find_ptr_area(ptr);
}

#if QUARN_DEBUG_GC_STRESS
// Freed blocks are overwritten so that a stale object word fails visibly, and
// under the address sanitizer any access to them is reported at once.
static const uint8_t POISON_BYTE = 0xA5;

static void poison_blocks(area_t *area, size_t block, size_t n_blocks) {
    uint8_t *p = block_ptr(area, block);
    memset(p, POISON_BYTE, n_blocks * BYTES_PER_BLOCK);
#if QUARN_ASAN
    ASAN_POISON_MEMORY_REGION(p, n_blocks * BYTES_PER_BLOCK);
#endif
}

static void unpoison_blocks(area_t *area, size_t block, size_t n_blocks) {
#if QUARN_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block_ptr(area, block), n_blocks * BYTES_PER_BLOCK);
#else
    (void)area;
    (void)block;
    (void)n_blocks;
#endif
}
#else
static inline void poison_blocks(area_t *, size_t, size_t) {}
static inline void unpoison_blocks(area_t *, size_t, size_t) {}
#endif

// Lays out [start, end): allocation table, gap byte, finaliser table,
// collect table, slack, and the pool ending at end.
static void setup_area(area_t *area, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t len = end > start ? (size_t)(end - start) : 0;
    size_t atb_len = len > 0 ? (size_t)(((uint64_t)len - 1) * BITS_PER_BYTE / BITS_PER_ATB_WITH_BLOCKS) : 0;
    // The bit budget above rounds the finaliser and collect tables down to
    // half bytes; for an odd table length each really ends in a whole byte,
    // and when the region has no slack for that the tables would run into
    // the first block.  The area then gives up one table byte.
    while (atb_len > 0 && atb_len + 1 + 2 * ftb_byte_len(atb_len) > len - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
        --atb_len;
    }
    size_t ftb_len = ftb_byte_len(atb_len);

    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = start + atb_len + 1 + ftb_len;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    area->gc_pool_end = end;
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    area->gc_last_free_run_atb_index = 0;
    if (len > 0) {
        memset(start, 0, atb_len + 1 + 2 * ftb_len);
    }
    poison_blocks(area, 0, area_blocks(area));
}

// The shortest run of several blocks that a search in an area failed to
// find since blocks were last freed there.  Until then allocations only
// take blocks and the search indexes only rise, so any run at least as long
// would fail again: the search skips the area instead of walking its table
// once more (long texts built piece by piece ask for ever longer runs).
// The records are kept by area in a small hash table with room for every
// area a grown heap has: an area without a record would have its whole
// table walked again by every request that it cannot meet.  An area keeps
// its slot until all records are forgotten; forgetting one area's record
// only marks it as having none.
#define RUN_FAILURES (64)
static struct {
    const area_t *area;
    size_t n_blocks;
} run_failures[RUN_FAILURES];

// The slot of area's record, or of the free slot where it would go (null
// when the table is full).
static inline decltype(&run_failures[0]) run_failure_slot(const area_t *area) {
    size_t slot = (size_t)(((uint32_t)(uintptr_t)area >> 4) * 2654435761u) % RUN_FAILURES;
    for (size_t probe = 0; probe < RUN_FAILURES; ++probe) {
        auto *entry = &run_failures[(slot + probe) % RUN_FAILURES];
        if (entry->area == area || entry->area == nullptr) {
            return entry;
        }
    }
    return nullptr;
}

static size_t failed_run(const area_t *area) {
    auto *entry = run_failure_slot(area);
    return entry != nullptr && entry->area == area ? entry->n_blocks : SIZE_MAX;
}

static void note_failed_run(const area_t *area, size_t n_blocks) {
    auto *entry = run_failure_slot(area);
    if (entry == nullptr) {
        return;
    }
    if (entry->area != area) {
        entry->area = area;
        entry->n_blocks = n_blocks;
    } else if (n_blocks < entry->n_blocks) {
        entry->n_blocks = n_blocks;
    }
}

static void forget_failed_run(const area_t *area) {
    auto *entry = run_failure_slot(area);
    if (entry != nullptr && entry->area == area) {
        entry->n_blocks = SIZE_MAX;
    }
}

static void forget_failed_runs() {
    memset(run_failures, 0, sizeof(run_failures));
}

// Freed allocations of a few blocks, remembered per size so that the next
// request of that size (or smaller) takes one at once instead of searching
// the table from its start.  An entry is only a hint: a search or an
// in-place reallocation may have handed its blocks out again, so each is
// checked against the table before use.  The sweep empties the cache.
struct free_entry_t {
    area_t *area;
    size_t block;
};

static struct {
    size_t count;
    free_entry_t entry[QUARN_GC_FREE_CACHE_DEPTH];
} free_cache[QUARN_GC_FREE_CACHE_SIZES];

// Bit k - 1 is set while the cache for k blocks may be non-empty.
static uint32_t free_cache_sizes;
static_assert(QUARN_GC_FREE_CACHE_SIZES <= 32);

static void forget_free_cache() {
    for (auto &size_class : free_cache) {
        size_class.count = 0;
    }
    free_cache_sizes = 0;
}

static bool free_cache_push(area_t *area, size_t block, size_t n_blocks) {
    if (n_blocks > QUARN_GC_FREE_CACHE_SIZES) {
        return false;
    }
    auto &size_class = free_cache[n_blocks - 1];
    if (size_class.count == QUARN_GC_FREE_CACHE_DEPTH) {
        return false;
    }
    size_class.entry[size_class.count++] = {area, block};
    free_cache_sizes |= 1u << (n_blocks - 1);
    return true;
}

static bool run_is_free(const area_t *area, size_t block, size_t n_blocks) {
    for (size_t i = 0; i < n_blocks; ++i) {
        if (block_kind(area, block + i) != AT_FREE) {
            return false;
        }
    }
    return true;
}

static void lower_search_indexes(area_t *area, size_t first_block);

// Takes n_blocks from the cache, splitting a larger remembered run if no run
// of that size is left; on success *area_out and *end_block name the run's
// last block.
static bool free_cache_take(size_t n_blocks, area_t **area_out, size_t *end_block) {
    if (n_blocks > QUARN_GC_FREE_CACHE_SIZES || (free_cache_sizes >> (n_blocks - 1)) == 0) {
        return false;
    }
    for (size_t size = n_blocks; size <= QUARN_GC_FREE_CACHE_SIZES; ++size) {
        auto &size_class = free_cache[size - 1];
        if (size_class.count == 0) {
            free_cache_sizes &= ~(1u << (size - 1));
            continue;
        }
        while (size_class.count > 0) {
            free_entry_t e = size_class.entry[--size_class.count];
            if (!run_is_free(e.area, e.block, size)) {
                // Whatever is left free of the run must be found by the search.
                lower_search_indexes(e.area, e.block);
                continue;
            }
            if (size > n_blocks && !free_cache_push(e.area, e.block + n_blocks, size - n_blocks)) {
                lower_search_indexes(e.area, e.block + n_blocks);
            }
            *area_out = e.area;
            *end_block = e.block + n_blocks - 1;
            return true;
        }
    }
    return false;
}

static bool free_cache_covers(const area_t *area, size_t block) {
    for (size_t size = 1; size <= QUARN_GC_FREE_CACHE_SIZES; ++size) {
        const auto &size_class = free_cache[size - 1];
        for (size_t i = 0; i < size_class.count; ++i) {
            const free_entry_t &e = size_class.entry[i];
            if (e.area == area && block >= e.block && block < e.block + size) {
                return true;
            }
        }
    }
    return false;
}

// What the last sweep kept, in blocks; the heap is paced by it.
static size_t live_blocks_after_sweep;

void gc_init(void *start, void *end) {
    ++gc_sweep_count;
    last_hit_area = nullptr;
    small_run_area = nullptr;
    forget_failed_runs();
    forget_free_cache();
    setup_area(&QN_STATE_MEM(area), (uint8_t *)start, (uint8_t *)end);
    QN_STATE_MEM(gc_last_free_area) = &QN_STATE_MEM(area);
    QN_STATE_MEM(gc_stack_overflow) = 0;
    QN_STATE_MEM(gc_auto_collect_enabled) = 1;
    QN_STATE_THREAD(gc_lock_depth) = 0;
    QN_ASSERT(gc_validate() == GC_VALID);
}

void gc_add(void *start, void *end) {
    area_t *area = (area_t *)start;
    setup_area(area, (uint8_t *)start + sizeof(area_t), (uint8_t *)end);
    forget_failed_run(area);
    area_t *last = &QN_STATE_MEM(area);
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
}

size_t gc_area_size_for_blocks(size_t n_blocks) {
    size_t n = (n_blocks + BLOCKS_PER_ATB - 1) & ~(BLOCKS_PER_ATB - 1);
    // Pool, allocation table, finaliser and collect tables, then the added
    // area's record, the gap byte and room to align the pool's end.
    size_t size = BYTES_PER_BLOCK * n + n / BLOCKS_PER_ATB + 2 * ((n + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB) + 68;
    return size & ~(BYTES_PER_BLOCK - 1);
}

size_t gc_get_max_new_split() {
    return port_heap_get_largest_free_size();
}

static size_t heap_blocks_total() {
    size_t heap_blocks = 0;
    for (area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        heap_blocks += area_blocks(area);
    }
    return heap_blocks;
}

// Adds an area big enough for n_blocks: when the heap is full, one that
// doubles the heap where the port can afford it; ahead of need (eager), one
// of just n_blocks that takes at most half of what the port has left, so
// that pacing neither overshoots nor takes the last of the port's memory.
static bool grow_heap(size_t n_blocks, bool eager) {
    size_t needed = gc_area_size_for_blocks(n_blocks);
    size_t available = gc_get_max_new_split();
    if (eager) {
        available /= 2;
    }
    if (available < needed) {
        return false;
    }
    size_t size = eager ? needed : gc_area_size_for_blocks(heap_blocks_total());
    if (size < needed) {
        size = needed;
    }
    if (size > available) {
        size = available;
    }
    uint8_t *region = (uint8_t *)port_malloc(size, false);
    if (region == nullptr) {
        return false;
    }
    gc_add(region, region + size);
    return true;
}

// Finds n_blocks consecutive free blocks, searching from *area_io to the last
// area; on success *area_io and *end_block name the run's last block.
static bool find_free_run(area_t **area_io, size_t n_blocks, size_t *end_block) {
    for (area_t *area = *area_io; area != nullptr; area = area->next) {
        if (n_blocks > 1 && n_blocks >= failed_run(area)) {
            continue;
        }
        size_t n_free = 0;
        size_t start_index = area->gc_last_free_atb_index;
        if (n_blocks > 1 && area->gc_last_free_run_atb_index > start_index) {
            start_index = area->gc_last_free_run_atb_index;
        }
        // A whole table byte at a time: a run in progress either ends in the
        // byte's leading free blocks or carries on past an all-free byte; only
        // a byte that holds a long enough run of its own is walked block by
        // block.
        const uint8_t *table = area->gc_alloc_table_start;
        for (size_t index = start_index; index < area->gc_alloc_table_byte_len; ++index) {
            uint8_t entry = table[index];
            size_t lead = atb_runs.lead[entry];
            if (n_free + lead >= n_blocks) {
                *area_io = area;
                *end_block = index * BLOCKS_PER_ATB + (n_blocks - n_free) - 1;
                return true;
            }
            if (entry == 0) {
                n_free += BLOCKS_PER_ATB;
                // A long request (a big number, a long list) crosses free
                // bytes a word at a time while it still falls short by more.
                uint32_t next;
                while (n_free + 4 * BLOCKS_PER_ATB < n_blocks && index + 4 < area->gc_alloc_table_byte_len
                       && (memcpy(&next, table + index + 1, sizeof(next)), next == 0)) {
                    index += 4;
                    n_free += 4 * BLOCKS_PER_ATB;
                }
                continue;
            }
            if (atb_runs.longest[entry] >= n_blocks) {
                n_free = 0;
                for (size_t i = 0; i < BLOCKS_PER_ATB; ++i) {
                    if (((entry >> (2 * i)) & 3) != AT_FREE) {
                        n_free = 0;
                    } else if (++n_free == n_blocks) {
                        *area_io = area;
                        *end_block = index * BLOCKS_PER_ATB + i;
                        return true;
                    }
                }
            }
            // The run that carries into the next byte: this byte's trailing
            // free blocks.
            n_free = 0;
            for (size_t i = BLOCKS_PER_ATB; i > 0 && ((entry >> (2 * (i - 1))) & 3) == AT_FREE; --i) {
                ++n_free;
            }
        }
        // Only a failed one-block search proves that the area is full.
        if (n_blocks == 1) {
            area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;
        } else {
            note_failed_run(area, n_blocks);
        }
    }
    return false;
}

// After a collection: grows the heap until its free part is at least its
// live part and QUARN_GC_MIN_FREE_AFTER_COLLECT, so that the next collection
// comes only after the program has allocated about as much as it keeps.
static void pace_heap() {
    size_t wanted = live_blocks_after_sweep;
    if (wanted < QUARN_GC_MIN_FREE_AFTER_COLLECT / BYTES_PER_BLOCK) {
        wanted = QUARN_GC_MIN_FREE_AFTER_COLLECT / BYTES_PER_BLOCK;
    }
    size_t total = heap_blocks_total();
    size_t free_blocks = total > live_blocks_after_sweep ? total - live_blocks_after_sweep : 0;
    if (free_blocks < wanted) {
        // Steps of at least an eighth of the heap keep the areas few.
        size_t step = wanted - free_blocks;
        if (step < total / 8) {
            step = total / 8;
        }
        grow_heap(step, true);
    }
}

// The common request, one block, while the search area has one free: from
// the cache of freed single blocks, else (when no longer freed run waits to
// be split) the first FREE block from the area's search index on.  False
// sends the request down the general path.
static inline bool take_one_block(area_t *area, size_t *block_out) {
    auto &singles = free_cache[0];
    while (singles.count > 0) {
        const free_entry_t &e = singles.entry[singles.count - 1];
        if (block_kind(e.area, e.block) != AT_FREE) {
            // Handed out again by a search: nothing of it is left to find.
            --singles.count;
            continue;
        }
        if (e.area != area) {
            // A block of another area is left to the general path.
            return false;
        }
        *block_out = e.block;
        --singles.count;
        return true;
    }
    if (free_cache_sizes > 1) {
        // A freed longer run is split by the general path before the search
        // takes fresh blocks.
        return false;
    }
    const uint8_t *table = area->gc_alloc_table_start;
    for (size_t index = area->gc_last_free_atb_index; index < area->gc_alloc_table_byte_len; ++index) {
        uint8_t entry = table[index];
        if (atb_runs.longest[entry] == 0) {
            continue;
        }
        size_t sub = atb_runs.first_free[entry];
        // Every byte before this one is full.
        area->gc_last_free_atb_index = index;
        *block_out = index * BLOCKS_PER_ATB + sub;
        return true;
    }
    return false;
}

// Requests of two to four blocks (short strings, small tuples) while free
// runs lie just past the area's run index: the first run found in the next
// few table bytes, or false for the general path.  It finds what the
// search would, a whole byte at a time.
#define SMALL_RUN_WINDOW (8)
// The area where the last run of several blocks was found (the search
// area of single blocks may well be full); forgotten by every sweep, which
// may give areas back.
static inline bool take_small_run(const area_t *area, size_t n_blocks, size_t *block_out) {
    size_t index = area->gc_last_free_atb_index;
    if (area->gc_last_free_run_atb_index > index) {
        index = area->gc_last_free_run_atb_index;
    }
    const uint8_t *table = area->gc_alloc_table_start;
    size_t top = area->gc_alloc_table_byte_len;
    size_t stop = top - index > SMALL_RUN_WINDOW ? index + SMALL_RUN_WINDOW : top;
    for (; index < stop; ++index) {
        uint8_t entry = table[index];
        unsigned at = atb_runs.run_at[n_blocks - 2][entry];
        if (at < BLOCKS_PER_ATB) {
            *block_out = index * BLOCKS_PER_ATB + at;
            return true;
        }
        unsigned trail = atb_runs.trail[entry];
        if (trail != 0 && index + 1 < top && trail + atb_runs.lead[table[index + 1]] >= n_blocks) {
            *block_out = index * BLOCKS_PER_ATB + BLOCKS_PER_ATB - trail;
            return true;
        }
    }
    return false;
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    size_t n_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    if (n_blocks == 0 || QN_STATE_THREAD(gc_lock_depth) != 0 || QN_FAIL_ALLOC_HIT(QN_FAIL_ALLOC_HEAP)) {
        return nullptr;
    }
    area_t *search_area = QN_STATE_MEM(gc_last_free_area);
    size_t one;
    if (n_blocks == 1 && !gc_stress_enabled && search_area != nullptr && take_one_block(search_area, &one)) {
        if (one > search_area->gc_last_used_block) {
            search_area->gc_last_used_block = one;
        }
        set_block_kind(search_area, one, AT_HEAD);
        uint8_t *ret = block_ptr(search_area, one);
        unpoison_blocks(search_area, one, 1);
        memset(ret, 0, BYTES_PER_BLOCK);
        bit_set(search_area->gc_finaliser_table_start, one, (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0);
        bit_set(search_area->gc_collect_table_start, one, (alloc_flags & GC_ALLOC_FLAG_POINTER_FREE) == 0);
        return ret;
    }
    // Freed runs of this size or longer are used first, by the general path.
    if (n_blocks > 1 && n_blocks <= BLOCKS_PER_ATB && !gc_stress_enabled && small_run_area != nullptr
        && (free_cache_sizes >> (n_blocks - 1)) == 0 && take_small_run(small_run_area, n_blocks, &one)) {
        search_area = small_run_area;
        size_t end = one + n_blocks - 1;
        search_area->gc_last_free_run_atb_index = (end + 1) / BLOCKS_PER_ATB;
        if (end > search_area->gc_last_used_block) {
            search_area->gc_last_used_block = end;
        }
        if (one / BLOCKS_PER_ATB == end / BLOCKS_PER_ATB) {
            // The run's blocks are free (0), so one OR marks them all.
            unsigned bits = AT_HEAD;
            for (size_t i = 1; i < n_blocks; ++i) {
                bits |= AT_TAIL << (2 * i);
            }
            search_area->gc_alloc_table_start[one / BLOCKS_PER_ATB] |= (uint8_t)(bits << (2 * (one % BLOCKS_PER_ATB)));
        } else {
            set_block_kind(search_area, one, AT_HEAD);
            for (size_t block = one + 1; block <= end; ++block) {
                set_block_kind(search_area, block, AT_TAIL);
            }
        }
        uint8_t *ret = block_ptr(search_area, one);
        unpoison_blocks(search_area, one, n_blocks);
        for (size_t i = 0; i < n_blocks; ++i) {
            memset(ret + i * BYTES_PER_BLOCK, 0, BYTES_PER_BLOCK);
        }
        bit_set(search_area->gc_finaliser_table_start, one, (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0);
        bit_set(search_area->gc_collect_table_start, one, (alloc_flags & GC_ALLOC_FLAG_POINTER_FREE) == 0);
        return ret;
    }
    bool collected = !QN_STATE_MEM(gc_auto_collect_enabled);
    bool grown = false;
    if (gc_stress_enabled && !collected && QN_STATE_MEM(gc_last_free_area) != nullptr) {
        gc_collect();
        collected = true;
    }

    area_t *area;
    size_t end_block;
    bool searched = false;
    bool pace = false;
    for (;;) {
        area = QN_STATE_MEM(gc_last_free_area);
        if (area == nullptr) {
            reset_into_safe_mode(QN_SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
        }
        if (free_cache_take(n_blocks, &area, &end_block)) {
            break;
        }
        if (find_free_run(&area, n_blocks, &end_block)) {
            searched = true;
            break;
        }
        if (!collected) {
            gc_collect();
            collected = true;
            pace = true;
            continue;
        }
        if (grown || !grow_heap(n_blocks, false)) {
            return nullptr;
        }
        grown = true;
    }

    size_t start_block = end_block - n_blocks + 1;
    // A run from the cache may lie anywhere, so only a search moves the
    // search indexes on.
    if (searched && n_blocks == 1) {
        QN_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    } else if (searched) {
        area->gc_last_free_run_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
        small_run_area = area;
    }
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    set_block_kind(area, start_block, AT_HEAD);
    if (end_block > start_block) {
        set_blocks_kind(area, start_block + 1, end_block, AT_TAIL);
    }
    uint8_t *ret = block_ptr(area, start_block);
    unpoison_blocks(area, start_block, n_blocks);
    if ((alloc_flags & (GC_ALLOC_FLAG_POINTER_FREE | GC_ALLOC_FLAG_UNCLEARED))
        != (GC_ALLOC_FLAG_POINTER_FREE | GC_ALLOC_FLAG_UNCLEARED)) {
        memset(ret, 0, n_blocks * BYTES_PER_BLOCK);
    }
    bit_set(area->gc_finaliser_table_start, start_block, (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0);
    bit_set(area->gc_collect_table_start, start_block, (alloc_flags & GC_ALLOC_FLAG_POINTER_FREE) == 0);
    // Only a request that could be met paces the heap: one that fails
    // leaves the heap as it was.
    if (pace) {
        pace_heap();
    }
    return ret;
}

// Lowers the search indexes of area to first_block, so that searches find
// the blocks from there on again.
static void lower_search_indexes(area_t *area, size_t first_block) {
    if (area->gc_last_free_atb_index > first_block / BLOCKS_PER_ATB) {
        area->gc_last_free_atb_index = first_block / BLOCKS_PER_ATB;
    }
    if (area->gc_last_free_run_atb_index > first_block / BLOCKS_PER_ATB) {
        area->gc_last_free_run_atb_index = first_block / BLOCKS_PER_ATB;
    }
}

// After blocks from first_block on were freed in area, searches must be able
// to find them again.
static void note_freed(area_t *area, size_t first_block) {
    forget_failed_run(area);
    if (area != QN_STATE_MEM(gc_last_free_area)) {
        QN_STATE_MEM(gc_last_free_area) = &QN_STATE_MEM(area);
    }
    lower_search_indexes(area, first_block);
}

void gc_free(void *ptr) {
    if (ptr == nullptr || QN_STATE_THREAD(gc_lock_depth) >= 2) {
        return;
    }
    area_t *area = aligned_ptr_area(ptr);
    if (area == nullptr) {
        return;
    }
    // A finaliser may free an allocation that the collection has marked.
    size_t block = ptr_block(area, ptr);
    unsigned kind = block_kind(area, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return;
    }
    bit_set(area->gc_finaliser_table_start, block, false);
    size_t n_blocks = allocation_blocks(area, block);
    set_blocks_kind(area, block, block + n_blocks - 1, AT_FREE);
    poison_blocks(area, block, n_blocks);
    // A remembered run needs no search, so the search indexes stay where
    // they are.
    if (free_cache_push(area, block, n_blocks)) {
        forget_failed_run(area);
    } else {
        note_freed(area, block);
    }
}

void gc_make_scanned(void *ptr) {
    area_t *area = aligned_ptr_area(ptr);
    if (area == nullptr) {
        return;
    }
    size_t block = ptr_block(area, ptr);
    unsigned kind = block_kind(area, block);
    if (kind == AT_HEAD || kind == AT_MARK) {
        bit_set(area->gc_collect_table_start, block, true);
    }
}

size_t gc_nbytes(const void *ptr) {
    const area_t *area = aligned_ptr_area(ptr);
    if (area == nullptr) {
        return 0;
    }
    size_t block = ptr_block(area, ptr);
    unsigned kind = block_kind(area, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return allocation_blocks(area, block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (QN_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    area_t *area = aligned_ptr_area(ptr);
    if (area == nullptr) {
        return nullptr;
    }
    size_t block = ptr_block(area, ptr);
    if (block_kind(area, block) != AT_HEAD) {
        return nullptr;
    }

    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    size_t total = area_blocks(area);
    size_t n_blocks = 1;
    size_t n_free = 0;
    for (size_t b = block + 1; b < total; ++b) {
        unsigned kind = block_kind(area, b);
        if (kind == AT_TAIL) {
            ++n_blocks;
        } else if (kind == AT_FREE && n_blocks + n_free < new_blocks) {
            ++n_free;
        } else {
            break;
        }
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; ++b) {
            set_block_kind(area, b, AT_FREE);
        }
        poison_blocks(area, block + new_blocks, n_blocks - new_blocks);
        note_freed(area, block + new_blocks);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks) {
        for (size_t b = block + n_blocks; b < block + new_blocks; ++b) {
            set_block_kind(area, b, AT_TAIL);
        }
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        unpoison_blocks(area, block + n_blocks, new_blocks - n_blocks);
        memset(block_ptr(area, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }

    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_POINTER_FREE;
    }
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return moved;
}

// Marking.  A block is marked once; scanned allocations are pushed on the
// mark stack and scanned depth first.  When the stack is full the block
// stays marked but unscanned, and the overflow rescan finishes it.

static inline bool unmarked_head(const void *ptr, area_t **area_out, size_t *block_out) {
    area_t *area = aligned_ptr_area(ptr);
    if (area == nullptr) {
        return false;
    }
    size_t block = ptr_block(area, ptr);
    if (block_kind(area, block) != AT_HEAD) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

// Marks the words[0..n_words) that address unmarked HEADs and pushes those
// to be scanned on the mark stack (or notes the overflow).  A one-block
// child (a str, a small tuple, a bound method...) is scanned at once instead
// of being pushed, when scan_small allows: wide containers of small objects
// then do not overflow the stack.  Returns how many words it went through:
// all of them, or (with scan_small) fewer when the stack is nearly full.
QN_NO_SANITIZE_ADDRESS static inline size_t mark_words(void *const *words, size_t n_words, size_t *sp_io, bool scan_small) {
    size_t sp = *sp_io;
    // The scan stops only at a block boundary, so that the rest starts at a
    // later block.  Each word of the next block may push one entry, or four
    // through a one-block child: room is kept for those and for the caller's
    // entry of the rest.
    size_t check_at = scan_small ? WORDS_PER_BLOCK : n_words;
    for (size_t i = 0; i < n_words; ++i) {
        if (i == check_at) {
            check_at += WORDS_PER_BLOCK;
            if (sp + WORDS_PER_BLOCK * WORDS_PER_BLOCK + 1 >= QUARN_GC_MARK_STACK_DEPTH) {
                *sp_io = sp;
                return i;
            }
        }
        area_t *child_area;
        size_t child;
        if (!unmarked_head(words[i], &child_area, &child)) {
            continue;
        }
        set_block_kind(child_area, child, AT_MARK);
        if (!bit_get(child_area->gc_collect_table_start, child)) {
            continue;
        }
        if (scan_small && block_kind(child_area, child + 1) != AT_TAIL) {
            *sp_io = sp;
            mark_words((void *const *)block_ptr(child_area, child), WORDS_PER_BLOCK, sp_io, false);
            sp = *sp_io;
            continue;
        }
        if (sp < QUARN_GC_MARK_STACK_DEPTH) {
            QN_STATE_MEM(gc_area_stack)[sp] = child_area;
            QN_STATE_MEM(gc_block_stack)[sp] = child;
            ++sp;
        } else {
            QN_STATE_MEM(gc_stack_overflow) = 1;
        }
    }
    *sp_io = sp;
    return n_words;
}

// Scans the marked, scanned allocation at block and everything it reaches.
// When a wide allocation (a long list, a big dict) fills the mark stack, the
// rest of it waits on the stack, as the block where the scan stopped, below
// the children just pushed: the stack then holds a few entries per level of
// nesting, and seldom overflows into a rescan of the whole heap.
QN_NO_SANITIZE_ADDRESS static void mark_from(area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        void *const *words = (void *const *)block_ptr(area, block);
        size_t n_words = allocation_blocks(area, block) * WORDS_PER_BLOCK;
        size_t first_child = sp;
        size_t done = mark_words(words, n_words, &sp, true);
        if (done < n_words && sp == QUARN_GC_MARK_STACK_DEPTH) {
            // The first blocks filled the stack after all: the rescan finds
            // this allocation marked and scans it whole.
            QN_STATE_MEM(gc_stack_overflow) = 1;
        } else if (done < n_words) {
            QN_STATE_MEM(gc_area_stack)[sp] = QN_STATE_MEM(gc_area_stack)[first_child];
            QN_STATE_MEM(gc_block_stack)[sp] = QN_STATE_MEM(gc_block_stack)[first_child];
            QN_STATE_MEM(gc_area_stack)[first_child] = area;
            QN_STATE_MEM(gc_block_stack)[first_child] = block + done / WORDS_PER_BLOCK;
            ++sp;
        }
        if (sp == 0) {
            return;
        }
        --sp;
        area = QN_STATE_MEM(gc_area_stack)[sp];
        block = QN_STATE_MEM(gc_block_stack)[sp];
    }
}

static void mark_word(const void *ptr) {
    area_t *area;
    size_t block;
    if (!unmarked_head(ptr, &area, &block)) {
        return;
    }
    set_block_kind(area, block, AT_MARK);
    if (bit_get(area->gc_collect_table_start, block)) {
        mark_from(area, block);
    }
}

// Reads words wherever the caller found them, machine stack included.
QN_NO_SANITIZE_ADDRESS void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        mark_word(ptrs[i]);
    }
}

void gc_collect_ptr(void *ptr) {
    mark_word(ptr);
}

void gc_collect_start() {
    QN_STATE_THREAD(gc_lock_depth) |= 1;
    QN_STATE_MEM(gc_stack_overflow) = 0;
    void **roots = (void **)((uint8_t *)&qn_state_ctx + offsetof(qn_state_ctx_t, thread) + offsetof(qn_state_thread_t, dict_locals));
    gc_collect_root(roots, ROOT_WORDS);
    uint8_t *pystack = QN_STATE_THREAD(pystack_start);
    if (pystack != nullptr && QN_STATE_THREAD(pystack_cur) > pystack) {
        gc_collect_root((void **)pystack, (size_t)(QN_STATE_THREAD(pystack_cur) - pystack) / sizeof(void *));
    }
}

static void rescan_after_overflow() {
    while (QN_STATE_MEM(gc_stack_overflow)) {
        QN_STATE_MEM(gc_stack_overflow) = 0;
        for (area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
            size_t limit = used_limit(area);
            for (size_t block = 0; block < limit; ++block) {
                if (block_kind(area, block) == AT_MARK && bit_get(area->gc_collect_table_start, block)) {
                    mark_from(area, block);
                }
            }
        }
    }
}

void gc_run_finaliser(void *obj) {
    if (gc_finaliser_hook != nullptr) {
        gc_finaliser_hook(obj);
    }
}

// Calls the finaliser of every unreached allocation that has one, before
// the sweep, so that each finaliser still sees its object and everything the
// object refers to intact.
static void run_finalisers() {
    for (area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        size_t limit = used_limit(area);
        for (size_t block = 0; block < limit; ++block) {
            // Few blocks have finalisers: skip 32 or eight at a time.
            if (block % 8 == 0) {
                const uint8_t *bits = area->gc_finaliser_table_start + block / 8;
                uint32_t word;
                if (block + 32 <= limit && (memcpy(&word, bits, sizeof(word)), word == 0)) {
                    block += 31;
                    continue;
                }
                if (bits[0] == 0) {
                    block += 7;
                    continue;
                }
            }
            if (!bit_get(area->gc_finaliser_table_start, block) || block_kind(area, block) != AT_HEAD) {
                continue;
            }
            void **obj = (void **)block_ptr(area, block);
            if (obj[0] != nullptr) {
                gc_run_finaliser(obj);
            }
            bit_set(area->gc_finaliser_table_start, block, false);
        }
    }
}

// What the sweep does to one allocation-table byte, for each byte value and
// whether the allocation before it is kept: MARK becomes HEAD, an unmarked
// HEAD dies, a TAIL goes with its HEAD.  flags bit 0: the allocation running
// out of the byte is kept; bits 1-3: one more than the offset of the byte's
// last kept block (0: none kept).
struct sweep_step_t {
    uint8_t out;
    uint8_t flags;
};

struct sweep_table_t {
    sweep_step_t step[2][256];
};

static constexpr sweep_table_t make_sweep_table() {
    sweep_table_t t = {};
    for (unsigned keep_in = 0; keep_in < 2; ++keep_in) {
        for (unsigned entry = 0; entry < 256; ++entry) {
            bool keep = keep_in != 0;
            unsigned out = 0;
            unsigned last = 0;
            for (unsigned i = 0; i < BLOCKS_PER_ATB; ++i) {
                switch ((entry >> (2 * i)) & 3) {
                    case AT_MARK:
                        out |= AT_HEAD << (2 * i);
                        keep = true;
                        last = i + 1;
                        break;
                    case AT_TAIL:
                        if (keep) {
                            out |= AT_TAIL << (2 * i);
                            last = i + 1;
                        }
                        break;
                    default:
                        keep = false;
                        break;
                }
            }
            t.step[keep_in][entry].out = (uint8_t)out;
            t.step[keep_in][entry].flags = (uint8_t)((keep ? 1 : 0) | (last << 1));
        }
    }
    return t;
}

static constexpr sweep_table_t sweep_table = make_sweep_table();

// Frees every unmarked allocation, unmarks the rest and gives empty added
// areas back to the port.  Whole table bytes at a time; the blocks of the
// last byte above gc_last_used_block are FREE and stay so.
size_t gc_sweep_count;

static void sweep() {
    ++gc_sweep_count;
    forget_failed_runs();
    forget_free_cache();
    small_run_area = nullptr;
    size_t live = 0;
    area_t *prev = nullptr;
    area_t *area = &QN_STATE_MEM(area);
    while (area != nullptr) {
        area_t *next = area->next;
        size_t limit = used_limit(area);
        unsigned keep_tail = 0;
        bool kept_any = false;
        size_t last_kept = 0;
        uint8_t *table = area->gc_alloc_table_start;
        size_t n_bytes = (limit + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB;
        for (size_t index = 0; index < n_bytes; ++index) {
            uint8_t entry = table[index];
            if (entry == 0) {
                keep_tail = 0;
                continue;
            }
#if !QUARN_DEBUG_GC_STRESS
            // The tails of a dead long allocation (a big number, a long
            // list) are freed a word of table at a time.
            static constexpr uint32_t ALL_TAILS = 0xAAAAAAAAu;
            uint32_t word;
            if (keep_tail == 0 && entry == (uint8_t)ALL_TAILS && index + 4 <= n_bytes
                && (memcpy(&word, table + index, sizeof(word)), word == ALL_TAILS)) {
                memset(table + index, 0, sizeof(word));
                index += 3;
                continue;
            }
#endif
            sweep_step_t step = sweep_table.step[keep_tail][entry];
#if QUARN_DEBUG_GC_STRESS
            for (size_t i = 0; i < BLOCKS_PER_ATB; ++i) {
                if (((entry >> (2 * i)) & 3) != AT_FREE && ((step.out >> (2 * i)) & 3) == AT_FREE) {
                    poison_blocks(area, index * BLOCKS_PER_ATB + i, 1);
                }
            }
#endif
            table[index] = step.out;
            unsigned in_use = (step.out | (step.out >> 1)) & 0x55u;
            in_use = (in_use & 0x33u) + ((in_use >> 2) & 0x33u);
            live += (in_use & 0x0Fu) + (in_use >> 4);
            keep_tail = step.flags & 1;
            if (step.flags >> 1) {
                last_kept = index * BLOCKS_PER_ATB + (step.flags >> 1) - 1;
                kept_any = true;
            }
        }
        area->gc_last_used_block = last_kept;
        area->gc_last_free_atb_index = 0;
        area->gc_last_free_run_atb_index = 0;
        if (!kept_any && prev != nullptr) {
            prev->next = next;
            unpoison_blocks(area, 0, area_blocks(area));
            if (last_hit_area == area) {
                last_hit_area = nullptr;
            }
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
    QN_STATE_MEM(gc_last_free_area) = &QN_STATE_MEM(area);
    live_blocks_after_sweep = live;
}

void gc_collect_end() {
    rescan_after_overflow();
    run_finalisers();
    sweep();
    QN_STATE_THREAD(gc_lock_depth) &= (uint16_t)~1u;
    QN_ASSERT(gc_validate() == GC_VALID);
}

void gc_sweep_all() {
    QN_STATE_THREAD(gc_lock_depth) |= 1;
    run_finalisers();
    sweep();
    QN_STATE_THREAD(gc_lock_depth) &= (uint16_t)~1u;
}

void gc_deinit() {
    last_hit_area = nullptr;
    small_run_area = nullptr;
    if (QN_STATE_MEM(gc_last_free_area) == nullptr) {
        return;
    }
    gc_sweep_all();
    unpoison_blocks(&QN_STATE_MEM(area), 0, area_blocks(&QN_STATE_MEM(area)));
    memset(&QN_STATE_MEM(area), 0, sizeof(area_t));
    QN_STATE_MEM(gc_last_free_area) = nullptr;
    last_hit_area = nullptr;
    forget_failed_runs();
    forget_free_cache();
}

bool gc_is_locked() {
    return QN_STATE_THREAD(gc_lock_depth) != 0;
}

// Explicit locks count in steps of two, above the collection bit.
void gc_lock() {
    QN_STATE_THREAD(gc_lock_depth) += 2;
}

void gc_unlock() {
    QN_STATE_THREAD(gc_lock_depth) -= 2;
}

bool gc_ptr_on_heap(const void *ptr) {
    for (const area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        if ((const uint8_t *)ptr >= area->gc_pool_start && (const uint8_t *)ptr < area->gc_pool_end) {
            return true;
        }
    }
    return false;
}

bool gc_alloc_possible() {
    return QN_STATE_MEM(gc_last_free_area) != nullptr;
}

static void count_allocation(gc_info_t *info, size_t n_blocks) {
    if (n_blocks == 1) {
        ++info->num_1block;
    } else if (n_blocks == 2) {
        ++info->num_2block;
    }
    if (n_blocks > info->max_block) {
        info->max_block = n_blocks;
    }
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (const area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        info->total += (size_t)(area->gc_pool_end - area->gc_pool_start);
        size_t total = area_blocks(area);
        size_t free_run = 0;
        size_t allocation = 0;
        for (size_t block = 0; block < total; ++block) {
            unsigned kind = block_kind(area, block);
            if (kind == AT_FREE) {
                info->free += BYTES_PER_BLOCK;
                if (++free_run > info->max_free) {
                    info->max_free = free_run;
                }
            } else {
                info->used += BYTES_PER_BLOCK;
                free_run = 0;
            }
            if (kind == AT_TAIL) {
                ++allocation;
                continue;
            }
            if (allocation != 0) {
                count_allocation(info, allocation);
            }
            allocation = (kind == AT_FREE) ? 0 : 1;
        }
        if (allocation != 0) {
            count_allocation(info, allocation);
        }
    }
    info->max_new_split = gc_get_max_new_split();
}

static int validate_area(const area_t *area, bool is_first, bool collecting) {
    size_t atb_len = area->gc_alloc_table_byte_len;
    size_t ftb_len = ftb_byte_len(atb_len);
    if ((!is_first && area->gc_alloc_table_start != (const uint8_t *)(area + 1))
        || area->gc_finaliser_table_start != area->gc_alloc_table_start + atb_len + 1
        || area->gc_collect_table_start != area->gc_finaliser_table_start + ftb_len
        || area->gc_collect_table_start + ftb_len > area->gc_pool_start
        || ((uintptr_t)area->gc_pool_start & (BYTES_PER_BLOCK - 1)) != 0
        || (size_t)(area->gc_pool_end - area->gc_pool_start) != area_blocks(area) * BYTES_PER_BLOCK
        || area->gc_last_free_atb_index > atb_len) {
        return GC_FAULT_LAYOUT;
    }
    if (area->gc_alloc_table_start[atb_len] != 0) {
        return GC_FAULT_GAP_BYTE;
    }
    size_t total = area_blocks(area);
    unsigned prev_kind = AT_FREE;
    for (size_t block = 0; block < total; ++block) {
        unsigned kind = block_kind(area, block);
        if (kind == AT_TAIL && prev_kind == AT_FREE) {
            return GC_FAULT_ORPHAN_TAIL;
        }
        if (kind == AT_MARK && !collecting) {
            return GC_FAULT_STRAY_MARK;
        }
        if (kind != AT_FREE && block > area->gc_last_used_block) {
            return GC_FAULT_ABOVE_LAST_USED;
        }
        if (bit_get(area->gc_finaliser_table_start, block) && kind != AT_HEAD && kind != AT_MARK) {
            return GC_FAULT_FINALISER_BIT;
        }
        if (kind == AT_FREE && block / BLOCKS_PER_ATB < area->gc_last_free_atb_index
            && !free_cache_covers(area, block)) {
            return GC_FAULT_SEARCH_INDEX;
        }
        prev_kind = kind;
    }
    return GC_VALID;
}

int gc_validate() {
    const area_t *search_area = QN_STATE_MEM(gc_last_free_area);
    if (search_area == nullptr) {
        return GC_VALID;
    }
    bool collecting = (QN_STATE_THREAD(gc_lock_depth) & 1) != 0;
    bool search_area_found = false;
    for (const area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        int fault = validate_area(area, area == &QN_STATE_MEM(area), collecting);
        if (fault != GC_VALID) {
            return fault;
        }
        search_area_found |= (area == search_area);
    }
    return search_area_found ? GC_VALID : GC_FAULT_SEARCH_AREA;
}
