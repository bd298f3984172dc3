// The frame stack: a bump allocator for memory of strict lifetime (frames,
// argument arrays), released in reverse order by resetting the pointer.
// Its used part is a collection root, so frames may hold object words.
#include "py/gc.h"

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

// Allocations are multiples of 8 bytes, so every frame is as aligned as the
// region's start.
static constexpr size_t PYSTACK_ALIGN = 8;

void qn_pystack_init(void *start, void *end) {
    QN_STATE_THREAD(pystack_start) = (uint8_t *)start;
    QN_STATE_THREAD(pystack_end) = (uint8_t *)end;
    QN_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *qn_pystack_alloc(size_t n_bytes) {
    size_t room = (size_t)(QN_STATE_THREAD(pystack_end) - QN_STATE_THREAD(pystack_cur));
    // The unrounded size is tested first so that a huge request cannot wrap
    // around to a small one.
    size_t rounded = (n_bytes + PYSTACK_ALIGN - 1) & ~(PYSTACK_ALIGN - 1);
    if (n_bytes > room || rounded > room) {
        qn_raise_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("pystack exhausted"));
    }
    uint8_t *ptr = QN_STATE_THREAD(pystack_cur);
    QN_STATE_THREAD(pystack_cur) = ptr + rounded;
    return ptr;
}

void qn_pystack_free(void *ptr) {
    QN_ASSERT((uint8_t *)ptr >= QN_STATE_THREAD(pystack_start) && (uint8_t *)ptr <= QN_STATE_THREAD(pystack_cur));
    QN_STATE_THREAD(pystack_cur) = (uint8_t *)ptr;
}

size_t qn_pystack_usage() {
    return (size_t)(QN_STATE_THREAD(pystack_cur) - QN_STATE_THREAD(pystack_start));
}
