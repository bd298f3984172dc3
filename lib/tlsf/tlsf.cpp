// Two-level segregated fit allocator.
//
// Layout.  A block starts with a header word that holds the block's stride
// (the distance to the next block's header, a multiple of 8) and two flags:
// whether the block is free and whether the block before it is free.  The
// usable memory starts right after the header, so a stride of s gives s - 4
// usable bytes, and headers sit 4 bytes below a multiple of 8 so that usable
// memory is 8-byte aligned.  A free block keeps its free-list links in its
// first usable words and its stride again in its last word, where the next
// block's header can find it when it merges backwards.
//
// A pool begins with one word holding the distance from its first block to
// its end marker, a header of stride 0 that is never free, so walks and
// merges stop at the pool's end.  The first block's "previous free" flag is
// never set, so merges never reach below the pool.
//
// Free lists.  A stride below 256 goes to first-level list 0, second-level
// list stride / 8, one list per size.  A larger stride s with highest bit f
// goes to first-level list f - 7 and second-level list given by the five bits
// of s below bit f.  Allocation rounds the request up to the smallest stride
// of the next list, so that any block found in a non-empty list at or above
// it fits without searching the list.
//
// Invariants, checked by tlsf_check and tlsf_check_pool: a list holds only
// free blocks of its own size class; a bitmap bit is set exactly when its
// list (or row of lists) is non-empty; no two free blocks are adjacent; a
// block's "previous free" flag matches its neighbour; strides chain exactly
// to the end marker.
#include "lib/tlsf/tlsf.h"

#include <cstdint>
#include <cstring>

struct block_t {
    uint32_t header;
    // Valid only while the block is free.
    block_t *next_free;
    block_t *prev_free;
};

struct control_t {
    uint32_t fl_bitmap;
    uint32_t fl_count;
    // The largest stride of any block, and so of any pool.
    uint32_t max_stride;
    // Bytes from the control record to its first pool.
    uint32_t control_bytes;
    uint32_t sl_bitmap[32];
    // Followed by fl_count * SL_COUNT list heads.
};

static constexpr uint32_t ALIGN = 8;
static constexpr uint32_t HEADER = 4;
static constexpr uint32_t FOOTER = 4;
static constexpr uint32_t SL_LOG2 = 5;
static constexpr uint32_t SL_COUNT = 1u << SL_LOG2;
static constexpr uint32_t SMALL_LOG2 = 8;
static constexpr uint32_t SMALL_STRIDE = 1u << SMALL_LOG2;
static constexpr uint32_t MIN_STRIDE =
    (HEADER + 2 * sizeof(block_t *) + FOOTER + ALIGN - 1) & ~(ALIGN - 1);
static constexpr uint32_t BLOCK_FREE = 1;
static constexpr uint32_t PREV_FREE = 2;
static constexpr uint32_t FLAGS = ALIGN - 1;
static constexpr uint32_t MAX_POOL = 1u << 31;

static_assert(SMALL_STRIDE == SL_COUNT * ALIGN, "list 0 holds one size per list");
static_assert(sizeof(control_t) % ALIGN == 0, "list heads follow the control record");

static inline uintptr_t align_up(uintptr_t x, uintptr_t a) { return (x + a - 1) & ~(a - 1); }

static inline uint32_t high_bit(uint32_t x) { return 31 - (uint32_t)__builtin_clz(x); }

static inline uint32_t low_bit(uint32_t x) { return (uint32_t)__builtin_ctz(x); }

static inline control_t *control(tlsf_t tlsf) { return (control_t *)tlsf; }

static inline block_t **heads(control_t *c) { return (block_t **)(c + 1); }

static inline uint32_t stride(const block_t *b) { return b->header & ~FLAGS; }

static inline block_t *offset(block_t *b, uint32_t bytes) { return (block_t *)((char *)b + bytes); }

static inline block_t *next_phys(block_t *b) { return offset(b, stride(b)); }

static inline uint32_t *footer_of(block_t *b) { return (uint32_t *)((char *)b + stride(b) - FOOTER); }

// Only meaningful when b's "previous free" flag is set.
static inline block_t *prev_phys(block_t *b) {
    uint32_t prev_stride = ((uint32_t *)b)[-1];
    return (block_t *)((char *)b - prev_stride);
}

static inline void *payload(block_t *b) { return (char *)b + HEADER; }

static inline block_t *block_of(void *ptr) { return (block_t *)((char *)ptr - HEADER); }

static void mapping(uint32_t s, uint32_t *fl, uint32_t *sl) {
    if (s < SMALL_STRIDE) {
        *fl = 0;
        *sl = s / ALIGN;
    } else {
        uint32_t f = high_bit(s);
        *fl = f - (SMALL_LOG2 - 1);
        *sl = (s >> (f - SL_LOG2)) ^ SL_COUNT;
    }
}

// The list a search for stride s starts at: every block in it or above it
// is at least s.
static void mapping_search(uint32_t s, uint32_t *fl, uint32_t *sl) {
    if (s >= SMALL_STRIDE) {
        s += (1u << (high_bit(s) - SL_LOG2)) - 1;
    }
    mapping(s, fl, sl);
}

static bool request_stride(const control_t *c, size_t bytes, uint32_t *s) {
    if (bytes > c->max_stride - HEADER) {
        return false;
    }
    uint32_t want = (uint32_t)align_up(bytes + HEADER, ALIGN);
    *s = want < MIN_STRIDE ? MIN_STRIDE : want;
    return true;
}

static void insert_free(control_t *c, block_t *b) {
    uint32_t fl, sl;
    mapping(stride(b), &fl, &sl);
    block_t **head = &heads(c)[fl * SL_COUNT + sl];
    b->prev_free = nullptr;
    b->next_free = *head;
    if (*head) {
        (*head)->prev_free = b;
    }
    *head = b;
    c->sl_bitmap[fl] |= 1u << sl;
    c->fl_bitmap |= 1u << fl;
}

static void remove_free(control_t *c, block_t *b) {
    uint32_t fl, sl;
    mapping(stride(b), &fl, &sl);
    if (b->prev_free) {
        b->prev_free->next_free = b->next_free;
    } else {
        heads(c)[fl * SL_COUNT + sl] = b->next_free;
        if (!b->next_free) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl]) {
                c->fl_bitmap &= ~(1u << fl);
            }
        }
    }
    if (b->next_free) {
        b->next_free->prev_free = b->prev_free;
    }
}

static block_t *find_free(control_t *c, uint32_t s) {
    uint32_t fl, sl;
    mapping_search(s, &fl, &sl);
    if (fl >= c->fl_count) {
        return nullptr;
    }
    uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (!sl_map) {
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (!fl_map) {
            return nullptr;
        }
        fl = low_bit(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    sl = low_bit(sl_map);
    return heads(c)[fl * SL_COUNT + sl];
}

// Marks b free, merges it with free neighbours and puts the result in its
// list.  b must not be in a list.
static void release(control_t *c, block_t *b) {
    uint32_t s = stride(b);
    if (b->header & PREV_FREE) {
        block_t *prev = prev_phys(b);
        remove_free(c, prev);
        s += stride(prev);
        b = prev;
    }
    block_t *next = offset(b, s);
    if (next->header & BLOCK_FREE) {
        remove_free(c, next);
        s += stride(next);
        next = offset(b, s);
    }
    // Neither neighbour is free any more, so the merged block's own
    // "previous free" flag is clear.
    b->header = s | BLOCK_FREE;
    *footer_of(b) = s;
    next->header |= PREV_FREE;
    insert_free(c, b);
}

// Shortens the allocated block b to stride s and frees the rest when the
// rest can hold a block.
static void trim(control_t *c, block_t *b, uint32_t s) {
    uint32_t rest = stride(b) - s;
    if (rest < MIN_STRIDE) {
        return;
    }
    b->header = s | (b->header & FLAGS);
    block_t *tail = offset(b, s);
    tail->header = rest;
    release(c, tail);
}

static uintptr_t pool_record(tlsf_pool_t pool) { return align_up((uintptr_t)pool, sizeof(uint32_t)); }

static block_t *pool_first(tlsf_pool_t pool) {
    return (block_t *)(align_up(pool_record(pool) + sizeof(uint32_t) + HEADER, ALIGN) - HEADER);
}

static block_t *pool_end(tlsf_pool_t pool) {
    return offset(pool_first(pool), *(uint32_t *)pool_record(pool));
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes) {
    if (max_pool_bytes < SMALL_STRIDE) {
        max_pool_bytes = SMALL_STRIDE;
    }
    if (max_pool_bytes > MAX_POOL) {
        max_pool_bytes = MAX_POOL;
    }
    uint32_t fl_count = high_bit((uint32_t)max_pool_bytes) - (SMALL_LOG2 - 1) + 1;
    uint32_t control_bytes =
        (uint32_t)align_up(sizeof(control_t) + fl_count * SL_COUNT * sizeof(block_t *), ALIGN);
    uintptr_t start = align_up((uintptr_t)mem, ALIGN);
    size_t skipped = start - (uintptr_t)mem;
    if (bytes < skipped + control_bytes) {
        return nullptr;
    }
    control_t *c = (control_t *)start;
    memset(c, 0, control_bytes);
    c->fl_count = fl_count;
    c->max_stride = (uint32_t)max_pool_bytes;
    c->control_bytes = control_bytes;
    if (!tlsf_add_pool(c, (char *)c + control_bytes, bytes - skipped - control_bytes)) {
        return nullptr;
    }
    return c;
}

tlsf_pool_t tlsf_get_pool(tlsf_t tlsf) { return (char *)tlsf + control(tlsf)->control_bytes; }

tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    control_t *c = control(tlsf);
    uintptr_t lo = (uintptr_t)mem;
    if (bytes > UINTPTR_MAX - lo) {
        return nullptr;
    }
    uintptr_t hi = lo + bytes;
    uintptr_t first = (uintptr_t)pool_first(mem);
    // The end marker is a header like any other: 4 bytes below a multiple
    // of 8, with its word inside the pool.
    if (hi < first + MIN_STRIDE + HEADER) {
        return nullptr;
    }
    uintptr_t end = ((hi - ALIGN) & ~(uintptr_t)(ALIGN - 1)) + (ALIGN - HEADER);
    if (end < first + MIN_STRIDE || end - first > c->max_stride) {
        return nullptr;
    }
    *(uint32_t *)pool_record(mem) = (uint32_t)(end - first);
    block_t *b = (block_t *)first;
    b->header = (uint32_t)(end - first);
    ((block_t *)end)->header = 0;
    release(c, b);
    return mem;
}

void tlsf_remove_pool(tlsf_t tlsf, tlsf_pool_t pool) {
    block_t *b = pool_first(pool);
    if ((b->header & BLOCK_FREE) && next_phys(b) == pool_end(pool)) {
        remove_free(control(tlsf), b);
    }
}

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    control_t *c = control(tlsf);
    uint32_t s;
    if (!request_stride(c, bytes, &s)) {
        return nullptr;
    }
    block_t *b = find_free(c, s);
    if (!b) {
        return nullptr;
    }
    remove_free(c, b);
    b->header &= ~BLOCK_FREE;
    next_phys(b)->header &= ~PREV_FREE;
    trim(c, b, s);
    return payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (!ptr) {
        return;
    }
    block_t *b = block_of(ptr);
    // A second free of the same block would link it into a list twice.
    if (b->header & BLOCK_FREE) {
        return;
    }
    release(control(tlsf), b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes) {
    if (!ptr) {
        return tlsf_malloc(tlsf, bytes);
    }
    if (bytes == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    control_t *c = control(tlsf);
    uint32_t s;
    if (!request_stride(c, bytes, &s)) {
        return nullptr;
    }
    block_t *b = block_of(ptr);
    uint32_t current = stride(b);
    if (s <= current) {
        trim(c, b, s);
        return ptr;
    }
    block_t *next = next_phys(b);
    if ((next->header & BLOCK_FREE) && current + stride(next) >= s) {
        remove_free(c, next);
        b->header = (current + stride(next)) | (b->header & FLAGS);
        next_phys(b)->header &= ~PREV_FREE;
        trim(c, b, s);
        return ptr;
    }
    void *moved = tlsf_malloc(tlsf, bytes);
    if (!moved) {
        return nullptr;
    }
    memcpy(moved, ptr, current - HEADER);
    tlsf_free(tlsf, ptr);
    return moved;
}

size_t tlsf_block_size(void *ptr) { return ptr ? stride(block_of(ptr)) - HEADER : 0; }

size_t tlsf_fit_size(tlsf_t tlsf, size_t free_bytes) {
    const control_t *c = control(tlsf);
    if (free_bytes > c->max_stride - HEADER) {
        free_bytes = c->max_stride - HEADER;
    }
    uint32_t s = (uint32_t)(free_bytes + HEADER) & ~(ALIGN - 1);
    if (s < MIN_STRIDE) {
        return 0;
    }
    // A request is rounded up to the smallest stride of a list before the
    // search, so the largest sure request is the smallest stride of the
    // block's own list.
    if (s >= SMALL_STRIDE) {
        s &= ~((1u << (high_bit(s) - SL_LOG2)) - 1);
    }
    return s - HEADER;
}

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user) {
    block_t *end = pool_end(pool);
    for (block_t *b = pool_first(pool); b < end; b = next_phys(b)) {
        if (stride(b) == 0) {
            break;
        }
        walker(payload(b), stride(b) - HEADER, !(b->header & BLOCK_FREE), user);
    }
}

int tlsf_check(tlsf_t tlsf) {
    control_t *c = control(tlsf);
    int status = 0;
    if (c->fl_count < 32 && (c->fl_bitmap >> c->fl_count) != 0) {
        status--;
    }
    for (uint32_t fl = 0; fl < c->fl_count; fl++) {
        uint32_t sl_map = c->sl_bitmap[fl];
        if (!((c->fl_bitmap >> fl) & 1) != !sl_map) {
            status--;
        }
        for (uint32_t sl = 0; sl < SL_COUNT; sl++) {
            block_t *head = heads(c)[fl * SL_COUNT + sl];
            if (!((sl_map >> sl) & 1) != !head) {
                status--;
            }
            block_t *prev = nullptr;
            for (block_t *b = head; b; prev = b, b = b->next_free) {
                // A wrong back link also ends a walk that went round a cycle.
                if (b->prev_free != prev) {
                    status--;
                    break;
                }
                uint32_t s = stride(b), bfl, bsl;
                if (s < MIN_STRIDE || s > c->max_stride) {
                    status--;
                    break;
                }
                mapping(s, &bfl, &bsl);
                block_t *next = next_phys(b);
                if (!(b->header & BLOCK_FREE) || (b->header & PREV_FREE) || bfl != fl || bsl != sl ||
                    *footer_of(b) != s || (next->header & BLOCK_FREE) || !(next->header & PREV_FREE)) {
                    status--;
                }
            }
        }
    }
    return status;
}

int tlsf_check_pool(tlsf_pool_t pool) {
    block_t *end = pool_end(pool);
    block_t *b = pool_first(pool);
    bool prev_free = false;
    int status = 0;
    while (b < end) {
        uint32_t s = stride(b);
        bool free = (b->header & BLOCK_FREE) != 0;
        if (s < MIN_STRIDE || s > (uint32_t)((char *)end - (char *)b)) {
            return status - 1;
        }
        if (((b->header & PREV_FREE) != 0) != prev_free || (free && prev_free)) {
            status--;
        }
        if (free && (*footer_of(b) != s || (b->next_free && b->next_free->prev_free != b) ||
                     (b->prev_free && b->prev_free->next_free != b))) {
            status--;
        }
        prev_free = free;
        b = offset(b, s);
    }
    if (stride(end) != 0 || (end->header & BLOCK_FREE) || ((end->header & PREV_FREE) != 0) != prev_free) {
        status--;
    }
    return status;
}
