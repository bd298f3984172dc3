// Fails one chosen allocation on demand, so that tests can walk every
// allocation of a program and check that each failure raises MemoryError
// cleanly.  Compiled in only when QUARN_DEBUG_FAIL_ALLOC is set; otherwise
// the hook is the constant false and costs nothing.
#pragma once

#include <cstddef>

#include "py/qnconfig.h"

// The two allocators a failure can be armed on.
enum qn_fail_alloc_kind_t {
    QN_FAIL_ALLOC_HEAP,  // gc_alloc, behind the whole m_malloc family
    QN_FAIL_ALLOC_PORT,  // port_malloc
    QN_FAIL_ALLOC_KINDS,
};

#if QUARN_DEBUG_FAIL_ALLOC

// Makes the n-th allocation of that kind from now fail (1 = the next one);
// 0 disarms.  Only that one allocation fails; later ones succeed again.
void qn_fail_alloc_arm(qn_fail_alloc_kind_t kind, size_t n);

// Allocations of that kind counted since it was last armed, the failed one
// included; it tells a test whether the failure was reached.
size_t qn_fail_alloc_count(qn_fail_alloc_kind_t kind);

// Called once at the entry of each allocator: counts the allocation and
// returns true when it is the one to fail.
bool qn_fail_alloc_hit(qn_fail_alloc_kind_t kind);

#define QN_FAIL_ALLOC_HIT(kind) qn_fail_alloc_hit(kind)
#else
#define QN_FAIL_ALLOC_HIT(kind) false
#endif
