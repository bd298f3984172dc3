// One activation of a compiled function: its code state and the
// interpreter loop that runs it.
#pragma once

#include "py/objfun.h"

// An exception block: where its handler starts, the value-stack position to
// restore (bit 1 set for a finally-type block: SETUP_FINALLY, SETUP_WITH)
// and, once the handler runs, the exception it handles.
struct qn_exc_stack_t {
    const uint8_t *handler;
    qn_obj_t *val_sp;
    qn_obj_t prev_exc;
};
#define QN_EXC_STACK_FINALLY_BIT ((uintptr_t)2)

// The code state: the value stack grows up from state[0] (an empty stack
// has sp one slot below state[0]); local i is state[n_state - 1 - i].  The
// exception blocks follow the state slots.  An escaping exception is left
// in state[0].
struct qn_code_state_t {
    qn_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    qn_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    qn_obj_dict_t *old_globals;
    qn_obj_t state[];
};

static inline qn_exc_stack_t *qn_code_state_exc_stack(qn_code_state_t *code_state) {
    return (qn_exc_stack_t *)(code_state->state + code_state->n_state);
}
static inline size_t qn_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(qn_code_state_t) + n_state * sizeof(qn_obj_t) + n_exc_stack * sizeof(qn_exc_stack_t);
}

typedef enum {
    QN_VM_RETURN_NORMAL = 0,
    QN_VM_RETURN_YIELD = 1,
    QN_VM_RETURN_EXCEPTION = 2,
} qn_vm_return_kind_t;

// Binds the arguments (n_args positional values, then n_kw name/value
// pairs) into a code state whose fun_bc and n_state are set.
void qn_setup_code_state(qn_code_state_t *code_state, size_t n_args, size_t n_kw, const qn_obj_t *args);
// The same with the prelude's signature already decoded (after_sig: the
// byte after it), for callers that decoded it to size the code state.
struct qn_bc_prelude_sig_t;
void qn_setup_code_state_decoded(qn_code_state_t *code_state, const qn_bc_prelude_sig_t *sig, const uint8_t *after_sig,
                                 size_t n_args, size_t n_kw, const qn_obj_t *args);

// Runs the activation until it returns, yields or lets an exception escape.
// throw_value (null normally) is raised at the current instruction, or
// passed on to the sub-iterator when that instruction is YIELD_FROM.
qn_vm_return_kind_t qn_execute_bytecode(qn_code_state_t *code_state, qn_obj_t throw_value);
