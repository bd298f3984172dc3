// The fail-allocation switch of debug builds.  Its counters are plain
// integers, so they hold no object words.
#include "py/failalloc.h"

#if QUARN_DEBUG_FAIL_ALLOC

struct fail_alloc_state_t {
    size_t fail_at;  // 0 when disarmed
    size_t count;
};

static fail_alloc_state_t fail_alloc_state[QN_FAIL_ALLOC_KINDS];

void qn_fail_alloc_arm(qn_fail_alloc_kind_t kind, size_t n) {
    fail_alloc_state[kind].fail_at = n;
    fail_alloc_state[kind].count = 0;
}

size_t qn_fail_alloc_count(qn_fail_alloc_kind_t kind) {
    return fail_alloc_state[kind].count;
}

bool qn_fail_alloc_hit(qn_fail_alloc_kind_t kind) {
    fail_alloc_state_t *state = &fail_alloc_state[kind];
    if (state->fail_at == 0) {
        return false;
    }
    state->count += 1;
    return state->count == state->fail_at;
}

#endif
