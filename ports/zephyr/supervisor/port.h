// The port layer: what the supervisor needs of this board and of Zephyr.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnhal.h"

// The interpreter's object word, the same type py/obj.h gives it; naming it
// here keeps this header free of the interpreter's generated headers.
typedef uintptr_t qn_obj_t;

// Memory outside the collected heap.
//
// Blocks from port_malloc survive interpreter restarts and stay where they
// are until port_free.  They come from TLSF pools over the board's RAM
// regions; when no pool has room, or no region could be made a pool, they
// come from the system library's allocator instead.  Callers are on the
// main thread: the pools have no lock.  The DMA flag is accepted and
// ignored.

// Runs once at start-up, before any port allocation.
void port_heap_init(void);

// port_malloc and port_free (declared in py/qnhal.h): port_free takes
// blocks of either origin; null is ignored.

// Null allocates; 0 bytes frees and returns null.  A pool block stays in
// the pools: when they cannot hold the new size, null is returned and the
// old block is still valid.
void *port_realloc(void *ptr, size_t size, bool dma_capable);

// port_heap_get_largest_free_size: the largest request port_malloc is sure
// to satisfy from the pools; with no pool, a fixed 65,536 that stands for the
// system library's allocator.

// Frees an object wherever it lives: on the collected heap while one exists,
// otherwise in port memory.  None is ignored.
void korvane_free_obj(qn_obj_t obj);

// Sets the pools up again over the given regions, forgetting every block of
// the old pools.  port_heap_init uses the board's regions; tests choose
// their own.
void port_heap_init_regions(void *bounds[][2], size_t count);

// Bytes of pool blocks in use, counted by the pool allocator's block sizes.
size_t port_heap_tlsf_used(void);

size_t port_heap_pool_count(void);

// 0 when the pool allocator's lists and every pool's blocks are consistent.
int port_heap_check(void);

// Warm reboot of the board; does not return.
[[noreturn]] void reset_cpu(void);
