#include "py/nlr.h"

#include "py/state.h"

#if QUARN_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" QN_NORETURN void nlr_jump_restore(nlr_buf_t *top);

extern "C" unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    nlr->prev = QN_STATE_THREAD(nlr_top);
    nlr->pystack = QN_STATE_THREAD(pystack_cur);
    QN_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

void nlr_pop() {
    QN_STATE_THREAD(nlr_top) = QN_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = QN_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    QN_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = QN_STATE_THREAD(nlr_jump_callback_top);
    QN_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

// Callbacks registered below the handler (deeper on the machine stack, which
// grows down) belong to code being abandoned; run them innermost first.
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    while (QN_STATE_THREAD(nlr_jump_callback_top) != nullptr
           && (uintptr_t)QN_STATE_THREAD(nlr_jump_callback_top) < (uintptr_t)nlr) {
        nlr_pop_jump_callback(true);
    }
}

void nlr_jump(uintptr_t value) {
    nlr_buf_t *top = QN_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(value);
    }
    top->ret_val = value;
    nlr_call_jump_callbacks(top);
    QN_STATE_THREAD(pystack_cur) = top->pystack;
    QN_STATE_THREAD(nlr_top) = top->prev;
#if QUARN_ASAN
    // The frames being abandoned leave poisoned stack behind them.
    __asan_handle_no_return();
#endif
    nlr_jump_restore(top);
}
