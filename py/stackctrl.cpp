// The machine-stack depth check.  The stack grows down from stack_top; a
// recursive path calls qn_cstack_check before it goes deeper.
#include "py/gc.h"

#include <cstdint>

#include "py/runtime.h"
#include "py/state.h"

// Until a limit is set the check never fires.
void qn_stack_ctrl_init() {
    QN_STATE_THREAD(stack_top) = (char *)__builtin_frame_address(0);
    QN_STATE_THREAD(stack_limit) = SIZE_MAX;
}

void qn_stack_set_top(void *top) {
    QN_STATE_THREAD(stack_top) = (char *)top;
}

void qn_stack_set_limit(size_t limit) {
    QN_STATE_THREAD(stack_limit) = limit;
}

// The frame address stands for the stack pointer: it is exact enough for a
// check that keeps a margin, and it is the real machine stack even when the
// address sanitizer moves locals elsewhere.
__attribute__((noinline)) size_t qn_stack_usage() {
    return (size_t)(QN_STATE_THREAD(stack_top) - (char *)__builtin_frame_address(0));
}

void qn_cstack_check() {
    if (qn_stack_usage() >= QN_STATE_THREAD(stack_limit)) {
        qn_raise_recursion_depth();
    }
}
