// Generators and coroutines: a compiled function's activation kept in a
// heap object and resumed by iteration, send, throw and close.
#include <cstring>

#include "py/bc.h"
#include "py/rawcode.h"
#include "py/gc.h"
#include "py/objgenerator.h"
#include "py/objcontainer.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vm.h"

// Calling a generator or coroutine function runs none of its body: the arguments are bound into a
// heap record that holds the frame, and each later resumption runs that frame to its next yield,
// its return or an exception. Iteration, send, throw and close go through qn_obj_gen_resume, which
// reports the outcome as a return kind; the wrappers above it turn that kind into a value, a null
// or a raised exception. The shared state is pend_exc, which also serves as the running mark, and
// the code state's ip, which is null once the body has finished. qn_resume does one step of
// delegation for these instances and for other iterators.
static qn_obj_t gen_wrap_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_fun_bc_t *self_fun = (qn_obj_fun_bc_t *)self_in;
    const uint8_t *ip = self_fun->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_decode_prelude_sig(&ip, &sig);
    // The value stack and the exception stack follow the record in the same allocation. With
    // n_state 5 and n_exc_stack 1, extra is five object words plus one qn_exc_stack_t.
    size_t extra = sig.n_state * sizeof(qn_obj_t) + sig.n_exc_stack * sizeof(qn_exc_stack_t);
    const qn_obj_type_t *type = self_fun->base.type == &qn_type_coro_wrap ? &qn_type_coro_instance : &qn_type_gen_instance;
    qn_obj_gen_instance_t *o = (qn_obj_gen_instance_t *)qn_obj_malloc_helper(sizeof(qn_obj_gen_instance_t) + extra, type, false);
    // None means idle. A null here would make the first resumption fail as already executing.
    o->pend_exc = qn_const_none;
    o->code_state.fun_bc = self_fun;
    o->code_state.n_state = (uint16_t)sig.n_state;
    // Decoding has moved ip past the signature, so the setup continues from there with the sizes
    // in sig.
    qn_setup_code_state_decoded(&o->code_state, &sig, ip, n_args, n_kw, args);
    return (qn_obj_t)o;
}

static void gen_wrap_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<function %q at %p>", qn_obj_fun_get_name(self_in), (void *)self_in);
}

// The slot of qn_type_fun_bc can be handed a wrapper because both use the qn_obj_fun_bc_t record.
static void gen_wrap_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Attributes are those of a compiled function.
    QN_OBJ_TYPE_GET_SLOT(&qn_type_fun_bc, attr)(self_in, attr, dest);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_gen_wrap, QN_QSTR_generator, QN_TYPE_FLAG_BINDS_SELF,
    call, gen_wrap_call,
    print, gen_wrap_print,
    attr, gen_wrap_attr);
// Has the same slots as qn_type_gen_wrap; gen_wrap_call tells the two apart by the type's address
// to choose the instance type.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_coro_wrap, QN_QSTR_coroutine, QN_TYPE_FLAG_BINDS_SELF,
    call, gen_wrap_call,
    print, gen_wrap_print,
    attr, gen_wrap_attr);

static bool is_gen_instance(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_gen_instance) || qn_obj_is_type(o, &qn_type_coro_instance);
}

// A null throw_value means nothing is thrown, and a null send_value counts as None. Exceptions
// from the body come back in *ret_val with the exception kind, while misuse (re-entry, or a value
// sent too early) is raised directly and leaves the generator as it was.
qn_vm_return_kind_t qn_obj_gen_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, qn_obj_t *ret_val) {
    qn_cstack_check();
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)self_in;
    qn_code_state_t *code_state = &self->code_state;
    // A finished generator can be resumed again and again: without an exception to throw it
    // reports a normal end with None each time.
    if (code_state->ip == nullptr) {
        // An exception thrown into a finished generator has no handler left
        // to meet: it reaches the thrower.
        if (throw_value != QN_OBJ_NULL) {
            *ret_val = qn_make_raise_obj(throw_value);
            return QN_VM_RETURN_EXCEPTION;
        }
        *ret_val = qn_const_none;
        return QN_VM_RETURN_NORMAL;
    }
    // Null is set only while the body runs, so a generator that resumes itself, directly or
    // through a callee, ends up here.
    if (self->pend_exc == QN_OBJ_NULL) {
        qn_raise_ValueError(QN_ERROR_TEXT("generator already executing"));
    }
    // sp one below state[0] means the body has not started, so no yield expression is waiting for
    // a value. Otherwise sp points at the slot of the last yield, and what is stored there becomes
    // the result of that expression.
    if (code_state->sp == &code_state->state[0] - 1) {
        if (send_value != qn_const_none && send_value != QN_OBJ_NULL) {
            qn_raise_TypeError(QN_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *code_state->sp = send_value == QN_OBJ_NULL ? qn_const_none : send_value;
    }
    // A registered exception is read before the slot is marked as running.
    qn_obj_t pending = self->pend_exc;
    // A registered exception replaces the one the caller throws, even the GeneratorExit of close.
    // It is delivered once, since pend_exc goes back to None after the run.
    if (pending != qn_const_none) {
        throw_value = pending;
    }
    // From here until the reset below, a nested resume or pend_throw is refused, so the reset
    // cannot wipe out a new registration.
    self->pend_exc = QN_OBJ_NULL;
    qn_obj_dict_t *old_globals = qn_globals_get();
    // The body must see the globals of its own module, not those of whoever resumes it. The
    // restore is on the straight path, so it counts on body exceptions arriving as a return kind
    // and not as a jump past it.
    qn_globals_set(code_state->fun_bc->context->module.globals);
    qn_vm_return_kind_t kind = qn_execute_bytecode(code_state, throw_value);
    qn_globals_set(old_globals);
    self->pend_exc = qn_const_none;

    switch (kind) {
        case QN_VM_RETURN_NORMAL:
            code_state->ip = nullptr;
            *ret_val = *code_state->sp;
            break;
        // Putting None in the slot drops the frame's reference to the yielded object; the next
        // resumption overwrites it with the sent value.
        case QN_VM_RETURN_YIELD:
            *ret_val = *code_state->sp;
            *code_state->sp = qn_const_none;
            break;
        case QN_VM_RETURN_EXCEPTION:
        default:
            // The interpreter leaves the exception in state[0], not at sp.
            code_state->ip = nullptr;
            *ret_val = code_state->state[0];
            // A StopIteration leaving the body would look like an ordinary end to the consumer, so
            // it becomes a RuntimeError. One thrown into an already finished generator returned
            // earlier and stays unchanged.
            if (qn_obj_is_exception_instance(*ret_val) && qn_obj_exception_match(*ret_val, &qn_type_StopIteration)) {
                *ret_val = qn_obj_new_exception_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// Resumes and acts on the result: the yielded value, the end of iteration
// (null, the return value kept as the StopIteration argument) or StopIteration
// raised for send and throw.
static qn_obj_t gen_resume_and_raise(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, bool raise_stop) {
    qn_obj_t ret;
    switch (qn_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case QN_VM_RETURN_NORMAL:
        default:
            if (raise_stop) {
                qn_raise_StopIteration(ret == qn_const_none ? QN_OBJ_NULL : ret);
            }
            // The return value travels beside the null result in thread state, so a consumer must
            // read it before another iteration overwrites it. None is stored as null, meaning no
            // argument.
            QN_STATE_THREAD(stop_iteration_arg) = ret == qn_const_none ? QN_OBJ_NULL : ret;
            return QN_OBJ_NULL;
        case QN_VM_RETURN_YIELD:
            return ret;
        case QN_VM_RETURN_EXCEPTION:
            nlr_raise(ret);
    }
}

// Sending None is also valid for a generator that has not started. The end is signalled by null,
// which spares a raise at the end of each loop.
static qn_obj_t gen_instance_iternext(qn_obj_t self_in) {
    return gen_resume_and_raise(self_in, qn_const_none, QN_OBJ_NULL, false);
}

static qn_obj_t gen_instance_send(qn_obj_t self_in, qn_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, QN_OBJ_NULL, true);
}
// Not static, unlike the other method objects here, because the header declares it for use
// elsewhere.
QN_DEFINE_CONST_FUN_OBJ_2(qn_gen_instance_send_obj, gen_instance_send);

static qn_obj_t gen_instance_throw(size_t n_args, const qn_obj_t *args) {
    qn_obj_t exc = args[1];
    // With throw(ValueError, e), e is thrown in place of the type; a None second argument keeps
    // the first. A further argument is accepted but not read.
    if (n_args > 2 && args[2] != qn_const_none) {
        exc = args[2];
    }
    if (!qn_obj_is_exception_type(exc) && !qn_obj_is_exception_instance(exc)) {
        // Refused here: the generator stays where it is.
        nlr_raise(qn_make_raise_obj(exc));
    }
    return gen_resume_and_raise(args[0], QN_OBJ_NULL, exc, true);
}
// The counts include self, so callers pass one to three arguments.
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

// One GeneratorExit per close(), so nothing shared needs a root.
static qn_obj_t gen_instance_close(qn_obj_t self_in) {
    qn_obj_t exit = qn_obj_new_exception(&qn_type_GeneratorExit);
    qn_obj_t ret;
    switch (qn_obj_gen_resume(self_in, QN_OBJ_NULL, exit, &ret)) {
        // The body caught the exception and yielded again; it stays suspended, not finished.
        case QN_VM_RETURN_YIELD:
            qn_raise_RuntimeError(QN_ERROR_TEXT("generator ignored GeneratorExit"));
        case QN_VM_RETURN_EXCEPTION:
            // Also reached for a finished generator, which hands the exception straight back, so
            // closing twice is harmless. Any other exception from the body goes on to the caller.
            if (qn_obj_exception_match(ret, &qn_type_GeneratorExit)) {
                return qn_const_none;
            }
            nlr_raise(ret);
        default:
            return qn_const_none;
    }
}
static QN_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Nothing is thrown until the next resumption. The previous registration is returned so that the
// caller can put it back, and passing None clears it. On a finished generator it is never
// delivered, since the null ip is tested first.
static qn_obj_t gen_instance_pend_throw(qn_obj_t self_in, qn_obj_t exc) {
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)self_in;
    if (self->pend_exc == QN_OBJ_NULL) {
        qn_raise_ValueError(QN_ERROR_TEXT("generator already executing"));
    }
    qn_obj_t previous = self->pend_exc;
    self->pend_exc = exc;
    return previous;
}
static QN_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

// A coroutine is its own iterator, so awaiting it needs no extra object.
static qn_obj_t coro_instance_await(qn_obj_t self_in) {
    return self_in;
}
static QN_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static void gen_instance_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)self_in;
    const char *fmt = self->base.type == &qn_type_coro_instance ? "<coroutine object '%q' at %p>"
                                                                 : "<generator object '%q' at %p>";
    qn_printf(print, fmt, qn_obj_fun_get_name((qn_obj_t)self->code_state.fun_bc), (void *)self_in);
}

static const qn_map_elem_t gen_instance_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_close), &gen_instance_close_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_send), &qn_gen_instance_send_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_throw), &gen_instance_throw_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pend_throw), &gen_instance_pend_throw_obj),
};
static QN_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_table);

// Differs from the generator table only in __await__, which plain generators must not answer.
static const qn_map_elem_t coro_instance_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_close), &gen_instance_close_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_send), &qn_gen_instance_send_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_throw), &gen_instance_throw_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pend_throw), &gen_instance_pend_throw_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___await__), &coro_instance_await_obj),
};
static QN_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_gen_instance, QN_QSTR_generator, QN_TYPE_FLAG_ITER_IS_NEXT,
    print, gen_instance_print,
    iternext, gen_instance_iternext,
    locals_dict, &gen_instance_locals_dict);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_coro_instance, QN_QSTR_coroutine, QN_TYPE_FLAG_ITER_IS_NEXT,
    print, gen_instance_print,
    iternext, gen_instance_iternext,
    locals_dict, &coro_instance_locals_dict);

// Delegation for yield from and await.

static bool call_method_if_present(qn_obj_t obj, qstr name, size_t n_args, qn_obj_t arg, qn_obj_t *result) {
    // Room for the method, its self and one argument, so n_args may be 0 or 1. With 0 the third
    // slot is filled but not passed.
    qn_obj_t dest[3];
    qn_load_method_maybe(obj, name, dest);
    if (dest[0] == QN_OBJ_NULL) {
        return false;
    }
    dest[2] = arg;
    *result = qn_call_method_n_kw(n_args, 0, dest);
    return true;
}

// A yield kind means the delegation goes on with *ret_val handed outward; a normal kind means it
// is over and *ret_val is its value.
qn_vm_return_kind_t qn_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, qn_obj_t *ret_val) {
    if (is_gen_instance(self_in)) {
        return qn_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    // Plain stream iterators skip the method lookup, but only when there is nothing to throw and
    // no value to send.
    if ((type->flags & QN_TYPE_FLAG_ITER_IS_STREAM) != 0 && throw_value == QN_OBJ_NULL
        && (send_value == QN_OBJ_NULL || send_value == qn_const_none)) {
        qn_obj_t item = qn_iternext(self_in);
        if (item != QN_OBJ_NULL) {
            *ret_val = item;
            return QN_VM_RETURN_YIELD;
        }
        // Read straight after the null result, before other iteration can replace it.
        qn_obj_t stop_arg = QN_STATE_THREAD(stop_iteration_arg);
        *ret_val = stop_arg == QN_OBJ_NULL ? qn_const_none : stop_arg;
        return QN_VM_RETURN_NORMAL;
    }
    if (throw_value != QN_OBJ_NULL) {
        if (qn_obj_is_exception_instance(throw_value) || qn_obj_is_exception_type(throw_value)) {
            // GeneratorExit closes the inner iterator instead of being thrown into it. Without a
            // close method it falls through and is reported as an exception.
            if (qn_obj_exception_match(throw_value, &qn_type_GeneratorExit)) {
                qn_obj_t ignored;
                if (call_method_if_present(self_in, QN_QSTR_close, 0, QN_OBJ_NULL, &ignored)) {
                    *ret_val = qn_const_none;
                    return QN_VM_RETURN_NORMAL;
                }
            } else if (call_method_if_present(self_in, QN_QSTR_throw, 1, throw_value, ret_val)) {
                return QN_VM_RETURN_YIELD;
            }
        }
        // Reached when the inner object has no method to take the exception. A StopIteration
        // instance is changed, so that it is not taken for a normal end.
        if (qn_obj_is_exception_instance(throw_value) && qn_obj_exception_match(throw_value, &qn_type_StopIteration)) {
            *ret_val = qn_obj_new_exception_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("generator raised StopIteration"));
        } else {
            *ret_val = qn_make_raise_obj(throw_value);
        }
        return QN_VM_RETURN_EXCEPTION;
    }
    // Sending: __next__ for None when present, else send(value); a
    // StopIteration ends the delegation with its value.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t result;
        bool done = false;
        // None prefers __next__ and falls back to send(None); a value such as 7 goes straight to
        // send(7).
        if (send_value == QN_OBJ_NULL || send_value == qn_const_none) {
            done = call_method_if_present(self_in, QN_QSTR___next__, 0, QN_OBJ_NULL, &result);
        }
        if (!done && !call_method_if_present(self_in, QN_QSTR_send, 1, send_value == QN_OBJ_NULL ? qn_const_none : send_value, &result)) {
            // Raised inside the nlr frame, so it is caught below and returned with the exception
            // kind.
            qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("'%q' object has no attribute '%q'"),
                              (qstr)type->name, (qstr)QN_QSTR_send);
        }
        // The nlr record lives in this stack frame and must be unlinked before returning.
        nlr_pop();
        *ret_val = result;
        return QN_VM_RETURN_YIELD;
    }
    qn_obj_t exc = (qn_obj_t)nlr.ret_val;
    // The value carried by StopIteration becomes the result of the whole yield from or await
    // expression.
    if (qn_obj_is_exception_instance(exc) && qn_obj_exception_match(exc, &qn_type_StopIteration)) {
        *ret_val = qn_obj_exception_get_value(exc);
        return QN_VM_RETURN_NORMAL;
    }
    *ret_val = exc;
    return QN_VM_RETURN_EXCEPTION;
}
