// The collected heap: mark-and-sweep over one or more areas, conservative
// for the machine stack and registers.  See gc.cpp for its invariants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"
#include "py/qnhal.h"

// Flags of gc_alloc.
#define GC_ALLOC_FLAG_HAS_FINALISER (1)
#define GC_ALLOC_FLAG_POINTER_FREE (2)
// With POINTER_FREE: the caller writes what it reads, so the blocks are not
// cleared first.
#define GC_ALLOC_FLAG_UNCLEARED (4)

// Heap statistics: total, used and free are bytes of pool; max_free (the
// longest run of free blocks) and max_block (the largest allocation) count
// blocks; max_new_split is the largest region the heap could still grow by.
struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit();

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
size_t gc_nbytes(const void *ptr);
// An allocation made pointer-free is scanned by every later collection, for
// a record that has come to hold a pointer.
void gc_make_scanned(void *ptr);

// The steps of a full collection, in the order gc_collect (py/qnhal.h)
// calls them.
// Counts sweeps (and heap starts): a block address remembered together with
// the count names the same allocation while the count is unchanged, unless
// the block was freed explicitly.
extern size_t gc_sweep_count;

void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_helper_collect_regs_and_stack();
void gc_collect_end();
void gc_sweep_all();

bool gc_is_locked();
void gc_lock();
void gc_unlock();
bool gc_ptr_on_heap(const void *ptr);
bool gc_alloc_possible();
void gc_info(gc_info_t *info);
// The largest region the port could add to the heap now.
size_t gc_get_max_new_split();

// Bytes of a region able to hold n blocks, as used when the heap grows.
size_t gc_area_size_for_blocks(size_t n_blocks);

// Debug checks: every allocation-table entry is consistent.  Returns 0 when
// the heap is sound, otherwise the first fault found.
enum gc_validate_fault_t {
    GC_VALID = 0,
    GC_FAULT_LAYOUT,            // an area's tables or pool are misplaced
    GC_FAULT_GAP_BYTE,          // the byte after an allocation table is not 0
    GC_FAULT_ORPHAN_TAIL,       // a TAIL that follows a FREE block or starts the pool
    GC_FAULT_STRAY_MARK,        // a MARK while no collection runs
    GC_FAULT_ABOVE_LAST_USED,   // a block in use above gc_last_used_block
    GC_FAULT_FINALISER_BIT,     // a finaliser bit on a block that starts no allocation
    GC_FAULT_SEARCH_INDEX,      // a table byte below gc_last_free_atb_index has a FREE block
    GC_FAULT_SEARCH_AREA,       // gc_last_free_area is not one of the areas
};
int gc_validate();

// The runtime's finaliser: given a dying object whose first word (its type)
// is not null, it looks up __del__ and calls it, under its own non-local
// exit handler, printing any exception with its traceback; it never raises.
// The collector calls it through gc_run_finaliser with the heap locked, so
// the finaliser cannot allocate.  Null (the default) skips finalisation.
extern void (*gc_finaliser_hook)(void *obj);
void gc_run_finaliser(void *obj);

// Collect before every allocation the heap allows to collect.  It starts as
// QUARN_DEBUG_GC_STRESS; tests may switch it at run time.  Poisoning of freed
// blocks is fixed when the build is configured.
extern bool gc_stress_enabled;

// Machine stack depth check and the frame stack.
void qn_stack_ctrl_init();
void qn_stack_set_top(void *top);
void qn_stack_set_limit(size_t limit);
size_t qn_stack_usage();
void qn_cstack_check();

void qn_pystack_init(void *start, void *end);
void *qn_pystack_alloc(size_t n_bytes);
void qn_pystack_free(void *ptr);
size_t qn_pystack_usage();
