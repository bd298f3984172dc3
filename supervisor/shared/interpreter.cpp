// What the supervisor supplies to every interpreter instance: the roots of a
// collection and the handling of a raise that no handler catches.
#include "py/gc.h"
#include "py/nlr.h"
#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

void gc_collect() {
    gc_collect_start();
    gc_collect_root((void **)&QN_STATE_VM(supervisor_roots), QN_STATE_SUPERVISOR_ROOT_WORDS);
    gc_helper_collect_regs_and_stack();
    gc_collect_end();
}

void nlr_jump_fail(uintptr_t value) {
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
