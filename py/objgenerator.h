// Generator and coroutine instances.  The interpreter loop resumes them in
// place when bytecode iterates them, so their record is shared with it.
#pragma once

#include <cstddef>

#include "py/vm.h"

// pend_exc is None when idle, null while the body runs, or the exception
// registered with pend_throw.  A finished generator has a null ip.
struct qn_obj_gen_instance_t {
    qn_obj_base_t base;
    qn_obj_t pend_exc;
    qn_code_state_t code_state;
};

extern const qn_obj_type_t qn_type_gen_instance;
extern const qn_obj_type_t qn_type_coro_instance;
extern const qn_obj_fun_builtin_fixed_t qn_gen_instance_send_obj;

// The code state of o when it is a generator or coroutine that can be
// resumed with send_value (None or a value, never null) right now: idle,
// not finished, nothing registered to be thrown, and started unless
// send_value is None.  Null otherwise; the ordinary resumption then gives
// the error or result.
static QN_ALWAYS_INLINE qn_code_state_t *qn_obj_gen_resumable(qn_obj_t o, qn_obj_t send_value) {
    if (o == QN_OBJ_NULL || !qn_obj_is_obj(o)) {
        return nullptr;
    }
    qn_obj_gen_instance_t *gen = (qn_obj_gen_instance_t *)o;
    if (gen->base.type != &qn_type_gen_instance && gen->base.type != &qn_type_coro_instance) {
        return nullptr;
    }
    qn_code_state_t *code_state = &gen->code_state;
    if (code_state->ip == nullptr || gen->pend_exc != qn_const_none
        || (send_value != qn_const_none && code_state->sp == &code_state->state[0] - 1)) {
        return nullptr;
    }
    return code_state;
}

static inline qn_obj_gen_instance_t *qn_obj_gen_of_code_state(qn_code_state_t *code_state) {
    return (qn_obj_gen_instance_t *)((uint8_t *)code_state - offsetof(qn_obj_gen_instance_t, code_state));
}
