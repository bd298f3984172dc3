#include "sim/board/memory_map.h"

#include <sys/mman.h>

#include <cstdio>

void *ram_bounds[BOARD_RAM_REGION_COUNT][2];

struct region_t {
    uintptr_t base;
    size_t size;
    // Bytes at the bottom that the firmware image occupies.
    size_t reserved;
};

static const region_t board_regions[BOARD_RAM_REGION_COUNT] = {
    {BOARD_SDRAM_BASE, BOARD_SDRAM_SIZE, BOARD_IMAGE_DATA_SIZE},
    {0x20200000u, 0x40000u, 0},
    {0x20240000u, 0x80000u, 0},
    {0x202C0000u, 0x80000u, 0},
};

static bool mapped;
static bool fixed[BOARD_RAM_REGION_COUNT];

// The pools touch only the memory they hand out, so the host need not set
// swap aside for the rest of a region.
static void *map_region(const region_t *r, bool *at_base) {
    const int prot = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *p = mmap((void *)r->base, r->size, prot, flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED) {
        // A kernel that does not know the flag takes the address as a hint
        // and may place the mapping elsewhere; the memory is usable anyway.
        *at_base = (uintptr_t)p == r->base;
        return p;
    }
    *at_base = false;
    p = mmap(nullptr, r->size, prot, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool sim_memory_map_init(void) {
    if (mapped) {
        return true;
    }
    mapped = true;
    bool ok = true;
    for (int i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        const region_t *r = &board_regions[i];
        char *p = (char *)map_region(r, &fixed[i]);
        if (!p) {
            fprintf(stderr, "memory map: cannot map %zu bytes for region %d\n", r->size, i + 1);
            ok = false;
            continue;
        }
        ram_bounds[i][0] = p + r->reserved;
        ram_bounds[i][1] = p + r->size;
    }
    return ok;
}

bool sim_memory_map_is_fixed(int region) {
    return region >= 0 && region < BOARD_RAM_REGION_COUNT && fixed[region];
}
