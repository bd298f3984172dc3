// The allocation layer: every heap allocation of the interpreter goes
// through m_malloc_helper, so that the failure policy is decided in one place.
//
// Contract: every block is zero-filled and lives until the collector finds
// it unreachable or it is passed to m_free.  A block may hold object words
// only when it was allocated scanned (M_MALLOC_COLLECT); a request for 0
// bytes returns null without raising.  Memory that must outlive an
// interpreter instance comes from port_malloc instead.
#include "py/misc.h"

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    if (num_bytes == 0) {
        return nullptr;
    }
    unsigned int gc_flags = 0;
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_POINTER_FREE;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == nullptr && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        qn_raise_msg(&qn_type_MemoryError, QN_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    qn_raise_msg_varg(&qn_type_MemoryError, QN_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
        (unsigned int)num_bytes);
}
