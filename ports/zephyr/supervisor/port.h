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

// Start-up: the main thread's priority and the tick timer.  Returns the
// safe-mode reason the port found (always none on this board).
uint8_t port_init(void);

// Time.  A port tick is 1/1024 second.
//
// The ticks since boot, and in *subticks (when not null) the 1/32768-second
// steps within the current tick (0 to 31).
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Starts and stops the 1 ms timer that calls supervisor_tick in interrupt
// context.
void port_enable_tick(void);
void port_disable_tick(void);
// Asks for a wake-up after that many port ticks; an earlier request already
// made is never pushed back.
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps until port_wake_main_task or the requested wake-up time, whichever
// comes first; a wake posted before the call ends it at once.
void port_idle_until_interrupt(void);
// Safe from interrupts and other threads.
void port_wake_main_task(void);

// Bounds of the current thread's stack: its lowest address, and the
// highest address it may use.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

// The word that survives a warm reset (the supervisor keeps the safe-mode
// reason in it); a power cycle clears it.
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);

bool port_boot_button_pressed(void);

// Diagnostics for the RTOS console (the board's log), never the user's.
void port_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Turns a negative Zephyr error number into OSError (0 returns).
void raise_zephyr_error(int err);
