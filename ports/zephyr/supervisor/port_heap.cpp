// Memory outside the collected heap: TLSF pools over the board's RAM
// regions, with the system library's allocator behind them.
#include "ports/zephyr/supervisor/port.h"

#include <zephyr/kernel.h>

#include "lib/tlsf/tlsf.h"
#include "py/failalloc.h"
#include "py/gc.h"
#include <zephyr/linker/board_ram.h>

// The largest pool handed to TLSF, the size of the SDRAM.
#define KORVANE_MAX_RAM_SIZE 0x4000000

// A region below this size is what the linker left over, not worth a pool.
#define PORT_MIN_REGION_SIZE 1024

// What the largest free size reports when the system library's allocator
// does all the work; its free space cannot be asked for.
#define PORT_NO_POOL_LARGEST_FREE 65536

static tlsf_t heap;
static tlsf_pool_t pools[BOARD_RAM_REGION_COUNT];
// The region behind each pool, to tell pool blocks from the system
// library's: on the board its arena is a region of its own, but on the host
// it lies wherever the host put it, so only pool membership is a sound test.
static uintptr_t pool_bounds[BOARD_RAM_REGION_COUNT][2];
static uint8_t valid_pool_count;
static size_t tlsf_heap_used;
// The pools have no lock: only the thread that set them up (the main
// thread) may use them.  Debug builds check it.
static k_tid_t allocator_thread;

static void check_allocator_thread(void) {
    QN_ASSERT(allocator_thread == nullptr || k_current_get() == allocator_thread);
}

void port_heap_init_regions(void *bounds[][2], size_t count) {
    allocator_thread = k_current_get();
    heap = nullptr;
    valid_pool_count = 0;
    tlsf_heap_used = 0;
    for (size_t i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        pools[i] = nullptr;
        pool_bounds[i][0] = pool_bounds[i][1] = 0;
    }
    if (count > BOARD_RAM_REGION_COUNT) {
        count = BOARD_RAM_REGION_COUNT;
    }

    // Where a small block of the system library lands shows which region,
    // if any, its arena occupies.
    void *probe = k_malloc(32);
    k_free(probe);
    uintptr_t probe_address = (uintptr_t)probe;

    for (size_t i = 0; i < count; i++) {
        uintptr_t bottom = (uintptr_t)bounds[i][0];
        uintptr_t top = (uintptr_t)bounds[i][1];
        size_t size = top > bottom ? top - bottom : 0;
        if (size < PORT_MIN_REGION_SIZE) {
            printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        if (probe_address >= bottom && probe_address < top) {
            printk("Skipping region because Zephyr malloc is within bounds\n");
            continue;
        }
        printk("Init heap at %p - %p with size %d\n", bounds[i][0], bounds[i][1], (int)size);
        if (!heap) {
            heap = tlsf_create_with_pool(bounds[i][0], size, KORVANE_MAX_RAM_SIZE);
            pools[i] = heap ? tlsf_get_pool(heap) : nullptr;
        } else {
            pools[i] = tlsf_add_pool(heap, (char *)bounds[i][0] + 4, size - 4);
        }
        if (pools[i]) {
            pool_bounds[i][0] = bottom;
            pool_bounds[i][1] = top;
            valid_pool_count++;
        }
    }
}

void port_heap_init(void) { port_heap_init_regions(ram_bounds, BOARD_RAM_REGION_COUNT); }

static bool in_pool(const void *ptr) {
    uintptr_t address = (uintptr_t)ptr;
    for (size_t i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        if (pools[i] && address >= pool_bounds[i][0] && address < pool_bounds[i][1]) {
            return true;
        }
    }
    return false;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    check_allocator_thread();
    if (QN_FAIL_ALLOC_HIT(QN_FAIL_ALLOC_PORT)) {
        return nullptr;
    }
    if (valid_pool_count > 0) {
        void *block = tlsf_malloc(heap, size);
        if (block) {
            tlsf_heap_used += tlsf_block_size(block);
            return block;
        }
    }
    return k_malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) {
        return;
    }
    check_allocator_thread();
    if (!in_pool(ptr)) {
        k_free(ptr);
        return;
    }
    tlsf_heap_used -= tlsf_block_size(ptr);
    tlsf_free(heap, ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) {
        return port_malloc(size, dma_capable);
    }
    check_allocator_thread();
    if (!in_pool(ptr)) {
        return k_realloc(ptr, size);
    }
    // TLSF frees on a size of 0 and returns null, which would look like a
    // failure that left the block alive.
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    size_t old_size = tlsf_block_size(ptr);
    void *block = tlsf_realloc(heap, ptr, size);
    if (block) {
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(block);
    }
    return block;
}

static void largest_free_walker(void *ptr, size_t size, int used, void *user) {
    (void)ptr;
    size_t *largest = (size_t *)user;
    if (!used && size > *largest) {
        *largest = size;
    }
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return PORT_NO_POOL_LARGEST_FREE;
    }
    size_t largest = 0;
    for (size_t i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        if (pools[i]) {
            tlsf_walk_pool(pools[i], largest_free_walker, &largest);
        }
    }
    return tlsf_fit_size(heap, largest);
}

void korvane_free_obj(qn_obj_t obj) {
    // The None object word.
    if (obj == 0x0E) {
        return;
    }
    void *ptr = (void *)obj;
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}

size_t port_heap_tlsf_used(void) { return tlsf_heap_used; }

size_t port_heap_pool_count(void) { return valid_pool_count; }

int port_heap_check(void) {
    if (!heap) {
        return 0;
    }
    int status = tlsf_check(heap);
    for (size_t i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        if (pools[i]) {
            status += tlsf_check_pool(pools[i]);
        }
    }
    return status;
}
