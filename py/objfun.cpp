// Built-in function objects, bound methods and the argument checks of
// built-in functions.
#include "py/objfun.h"

#include <cstring>

#include "py/gc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/bc.h"
#include "py/rawcode.h"
#include "py/vm.h"

// Implements the callable objects: built-in functions of fixed or variable arity, bound methods,
// compiled bytecode functions and closures, plus the cells that closures capture. The wrappers
// prepend their object or cells to the arguments and call the function they hold, while a bytecode
// function builds a frame, switches the globals and enters the interpreter. The repeat-call
// functions serve callers that invoke one function with a single argument many times: begin picks
// a route and may allocate a frame, run reuses it for each call, and end releases it. They must be
// used in that order.
static void fun_builtin_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<function>");
}

// The type object stands for the arity, so each fixed-arity call slot reads just the union member
// that matches it. The count is checked first because the native function receives plain
// parameters and cannot tell how many were passed.
static qn_obj_t fun_builtin_0_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 0, false);
    return ((const qn_obj_fun_builtin_fixed_t *)self_in)->fun._0();
}

static qn_obj_t fun_builtin_1_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    return ((const qn_obj_fun_builtin_fixed_t *)self_in)->fun._1(args[0]);
}

static qn_obj_t fun_builtin_2_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 2, 2, false);
    return ((const qn_obj_fun_builtin_fixed_t *)self_in)->fun._2(args[0], args[1]);
}

static qn_obj_t fun_builtin_3_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 3, 3, false);
    return ((const qn_obj_fun_builtin_fixed_t *)self_in)->fun._3(args[0], args[1], args[2]);
}

static qn_obj_t fun_builtin_var_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_fun_builtin_var_t *self = (const qn_obj_fun_builtin_var_t *)self_in;
    // The signature word packs the argument limits together with the keyword flag in its lowest
    // bit. That bit also decides which member of the function union is valid.
    qn_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword pairs follow the positional arguments in the caller's
        // array; a fixed map reads them where they are.
        qn_map_t kw_args;
        // The map borrows the caller's array, so it is valid only during this call.
        qn_map_init_fixed_table(&kw_args, n_kw, (const qn_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define FUN_BUILTIN_FLAGS (QN_TYPE_FLAG_BINDS_SELF | QN_TYPE_FLAG_NATIVE_FUNCTION)
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_0, QN_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_0_call, print, fun_builtin_print);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_1, QN_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_1_call, print, fun_builtin_print);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_2, QN_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_2_call, print, fun_builtin_print);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_3, QN_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_3_call, print, fun_builtin_print);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_var, QN_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_var_call, print, fun_builtin_print);

// Bound methods.

static qn_obj_t bound_meth_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)self_in;
    // One word for the object, one per positional argument and two per keyword pair. With two
    // positional arguments and one keyword that makes 1 + 2 + 2 = 5 words.
    size_t n_words = 1 + n_args + 2 * n_kw;
    qn_obj_t *all = (qn_obj_t *)qn_pystack_alloc(n_words * sizeof(qn_obj_t));
    all[0] = self->self;
    memcpy(all + 1, args, (n_words - 1) * sizeof(qn_obj_t));
    // The object counts as one more positional argument; the number of keyword pairs is unchanged.
    qn_obj_t result = qn_call_function_n_kw(self->meth, n_args + 1, n_kw, all);
    qn_pystack_free(all);
    return result;
}

static void bound_meth_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)self_in;
    qn_printf(print, "<bound_method %p ", (void *)self_in);
    qn_obj_print_helper(print, self->self, PRINT_REPR);
    qn_print_str(print, ".");
    qn_obj_print_helper(print, self->meth, PRINT_REPR);
    qn_print_str(print, ">");
}

static qn_obj_t bound_meth_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)self_in;
    if (op == QN_UNARY_OP_HASH) {
        // Built from the same two words that the equality test compares, so equal bound methods
        // hash alike. The mask keeps the value non-negative and within the small integer range.
        return qn_obj_new_small_int((qn_int_t)((self->meth ^ self->self) & QN_SMALL_INT_MAX));
    }
    return QN_OBJ_NULL;
}

static qn_obj_t bound_meth_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_type(rhs, &qn_type_bound_meth)) {
        return QN_OBJ_NULL;
    }
    qn_obj_bound_meth_t *a = (qn_obj_bound_meth_t *)lhs, *b = (qn_obj_bound_meth_t *)rhs;
    // The comparison is by identity: two methods bound to equal but distinct objects are not
    // equal.
    return qn_obj_new_bool(a->meth == b->meth && a->self == b->self);
}

// A bound method shows the object and the function it binds; every other
// attribute load is the function's.
static void bound_meth_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Only loads are answered; a store or delete leaves dest as it was.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)self_in;
    if (attr == QN_QSTR___self__) {
        dest[0] = self->self;
    } else if (attr == QN_QSTR___func__) {
        dest[0] = self->meth;
    } else {
        qn_load_method_maybe(self->meth, attr, dest);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bound_meth, QN_QSTR_bound_method, QN_TYPE_FLAG_EQ_ANY_TYPE,
    call, bound_meth_call,
    print, bound_meth_print,
    unary_op, bound_meth_unary_op,
    binary_op, bound_meth_binary_op,
    attr, bound_meth_attr);

// Keeps references to both the function and the object, and each access to a method that creates a
// bound method gets a new one. That is why equality looks at the two fields and not at the
// address.
qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self) {
    qn_obj_bound_meth_t *o = qn_obj_malloc(qn_obj_bound_meth_t, &qn_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return (qn_obj_t)o;
}

// Compiled functions.

bool qn_obj_is_fun_bc(qn_obj_t o) {
    // Small values and the null object have no type field to read, so both are ruled out before
    // the dereference.
    if (!qn_obj_is_obj(o) || o == QN_OBJ_NULL) {
        return false;
    }
    const qn_obj_type_t *type = ((qn_obj_base_t *)o)->type;
    return type == &qn_type_fun_bc || type == &qn_type_gen_wrap || type == &qn_type_coro_wrap;
}

// The name is not stored in the object but found by decoding the start of the bytecode: the
// signature, then the sizes, then an index into the module's string table. The argument is cast
// unchecked, so it must have the layout of a bytecode function.
qstr qn_obj_fun_get_name(qn_obj_t fun) {
    const qn_obj_fun_bc_t *self = (const qn_obj_fun_bc_t *)fun;
    const uint8_t *ip = self->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_decode_prelude_sig(&ip, &sig);
    size_t n_info, n_cell;
    qn_bc_decode_prelude_size(&ip, &n_info, &n_cell);
    return self->context->constants.qstr_table[qn_decode_uint_value(ip)];
}

static void fun_bc_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<function %q at %p>", qn_obj_fun_get_name(self_in), (void *)self_in);
}

qn_obj_t qn_fun_bc_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // Calls between Python functions recurse through here on the machine stack, so the depth is
    // checked before anything is allocated.
    qn_cstack_check();
    qn_obj_fun_bc_t *self = (qn_obj_fun_bc_t *)self_in;
    const uint8_t *ip = self->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_decode_prelude_sig(&ip, &sig);
    qn_code_state_t *code_state = (qn_code_state_t *)qn_pystack_alloc(qn_code_state_size(sig.n_state, sig.n_exc_stack));
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)sig.n_state;
    // The arguments are bound while the caller's globals are still current; the switch to the
    // function's own module comes afterwards.
    qn_setup_code_state_decoded(code_state, &sig, ip, n_args, n_kw, args);
    code_state->old_globals = qn_globals_get();
    qn_globals_set(self->context->module.globals);
    qn_vm_return_kind_t kind = qn_execute_bytecode(code_state, QN_OBJ_NULL);
    qn_globals_set(code_state->old_globals);
    // A normal return leaves the value on top of the frame's stack, while an exception is left in
    // state[0]. It must be read before the frame is freed.
    qn_obj_t result = kind == QN_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    qn_pystack_free(code_state);
    // Raising does not return, so the globals are restored and the frame is freed beforehand.
    if (kind != QN_VM_RETURN_NORMAL) {
        nlr_raise(result);
    }
    return result;
}

// Works out once what an ordinary call would work out every time. The outcome is one of three: a
// native function pointer, a prepared bytecode frame, or neither, in which case qn_repeat_call_run
// makes ordinary calls. call->fun keeps the original callable, so the fallback does not depend on
// the unwrapping done here.
void qn_repeat_call_begin(qn_repeat_call_t *call, qn_obj_t fun) {
    *call = {fun, nullptr, nullptr, nullptr, nullptr, QN_OBJ_NULL, nullptr, 0};
    qn_obj_t inner;
    if (qn_checked_fun_parts(fun, &call->native_self_type, &inner)) {
        fun = inner;
    }
    if (qn_obj_is_type(fun, &qn_type_fun_builtin_1)) {
        call->native = ((const qn_obj_fun_builtin_fixed_t *)fun)->fun._1;
        return;
    }
    // The type check belongs to the native route alone, so it is dropped once that route is ruled
    // out.
    call->native_self_type = nullptr;
    // The cells of a closure and the object of a bound method are the
    // first arguments of the function they hold.
    if (qn_obj_is_type(fun, &qn_type_closure)) {
        qn_obj_closure_t *closure = (qn_obj_closure_t *)fun;
        // The cells are not copied: call->closed points into the closure or bound method, which
        // must stay alive until the last run.
        call->closed = closure->closed;
        call->n_closed = closure->n_closed;
        fun = closure->fun;
    } else if (qn_obj_is_type(fun, &qn_type_bound_meth)) {
        qn_obj_bound_meth_t *bound = (qn_obj_bound_meth_t *)fun;
        call->closed = &bound->self;
        call->n_closed = 1;
        fun = bound->meth;
    }
    // Generator and coroutine functions have types of their own, so they leave here and take the
    // ordinary call. So does a bound method that holds a closure, as only one layer is unwrapped.
    if (!qn_obj_is_type(fun, &qn_type_fun_bc)) {
        return;
    }
    // Only the plain signature is set up here: exactly the closed cells and
    // the one argument, no defaults, keywords or captured parameters.
    qn_obj_fun_bc_t *self = (qn_obj_fun_bc_t *)fun;
    const uint8_t *ip = self->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_decode_prelude_sig(&ip, &sig);
    size_t n_info, n_cell;
    qn_bc_decode_prelude_size(&ip, &n_info, &n_cell);
    // A bound method has n_closed = 1, so the function must take exactly two positional
    // parameters: the object and the argument.
    size_t n_args = call->n_closed + 1;
    // The test of n_state also protects the clearing loop in qn_repeat_call_run, whose unsigned
    // bound n_state - 1 - n_closed would wrap around if the frame were too small.
    if (sig.n_pos_args != n_args || sig.n_kwonly_args != 0 || n_cell != 0 || sig.n_state < n_args
        || (sig.scope_flags & (QN_BC_SCOPE_FLAG_VARARGS | QN_BC_SCOPE_FLAG_VARKEYWORDS | QN_BC_SCOPE_FLAG_DEFKWARGS))) {
        return;
    }
    // The frame belongs to the call from here on and must be given back through
    // qn_repeat_call_end.
    qn_code_state_t *frame = (qn_code_state_t *)qn_pystack_alloc(qn_code_state_size(sig.n_state, sig.n_exc_stack));
    frame->fun_bc = self;
    frame->n_state = (uint16_t)sig.n_state;
    call->frame = frame;
    // With no captured parameters to skip, the first instruction follows directly after the info
    // block.
    call->code = ip + n_info;
    call->globals = (qn_obj_t)self->context->module.globals;
}

// The few slots are cleared in place: a call of memset costs more than the
// loop.
__attribute__((optimize("no-tree-loop-distribute-patterns")))
qn_obj_t qn_repeat_call_run(qn_repeat_call_t *call, qn_obj_t arg) {
    if (call->native != nullptr) {
        if (call->native_self_type != nullptr && qn_obj_get_type(arg) != call->native_self_type) {
            // The ordinary call raises the error of a wrong first argument.
            return qn_call_function_1(call->fun, arg);
        }
        return call->native(arg);
    }
    // Each run overwrites this one frame, so a run must finish before the next one on the same
    // call starts.
    qn_code_state_t *frame = call->frame;
    if (frame == nullptr) {
        return qn_call_function_1(call->fun, arg);
    }
    // The frame is set up as a fresh call would set it up.
    frame->ip = call->code;
    // The value stack starts out empty, with the pointer one slot below state[0]; it grows upwards
    // as the locals are filled from the other end.
    frame->sp = &frame->state[0] - 1;
    frame->exc_sp_idx = 0;
    size_t n_state = frame->n_state, n_closed = call->n_closed;
    // Locals run downwards from the last slot. With n_state = 4 and one closed value, slots 0 and
    // 1 are cleared, the closed value goes to state[3] and the argument to state[2].
    qn_obj_t *locals = &frame->state[n_state - 1];
    for (size_t i = 0; i < n_state - 1 - n_closed; ++i) {
        frame->state[i] = QN_OBJ_NULL;
    }
    for (size_t i = 0; i < n_closed; ++i) {
        locals[-(qn_int_t)i] = call->closed[i];
    }
    locals[-(qn_int_t)n_closed] = arg;
    frame->old_globals = qn_globals_get();
    qn_globals_set((qn_obj_dict_t *)call->globals);
    qn_vm_return_kind_t kind = qn_execute_bytecode(frame, QN_OBJ_NULL);
    // The caller's globals come back before a possible raise, so a handler never runs with those
    // of the function. The frame stays allocated on both exits for the next run.
    qn_globals_set(frame->old_globals);
    if (kind != QN_VM_RETURN_NORMAL) {
        nlr_raise(frame->state[0]);
    }
    return *frame->sp;
}

void qn_repeat_call_end(qn_repeat_call_t *call) {
    // Calls on the native or ordinary route have no frame. Clearing the pointer makes a second end
    // harmless.
    if (call->frame != nullptr) {
        qn_pystack_free(call->frame);
        call->frame = nullptr;
    }
}

static void fun_bc_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    qn_obj_fun_bc_t *self = (qn_obj_fun_bc_t *)self_in;
    if (attr == QN_QSTR___name__) {
        // The name is decoded from the bytecode on each load, as the object has no field for it.
        dest[0] = QN_OBJ_NEW_QSTR(qn_obj_fun_get_name(self_in));
    } else if (attr == QN_QSTR___globals__) {
        dest[0] = (qn_obj_t)self->context->module.globals;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_bc, QN_QSTR_function, QN_TYPE_FLAG_BINDS_SELF,
    call, qn_fun_bc_call,
    print, fun_bc_print,
    attr, fun_bc_attr);

// def_args is either null or a pair: a tuple of positional defaults and an object with the keyword
// defaults, each of which may be null. They are stored behind the object, positional ones first.
// Two positional defaults and a keyword object take three slots, with the keyword object at index
// 2.
qn_obj_t qn_obj_new_fun_bc(const qn_obj_t *def_args, const uint8_t *code, qn_module_context_t *context,
                           qn_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    qn_obj_tuple_t *pos_defaults = nullptr;
    qn_obj_t kw_defaults = QN_OBJ_NULL;
    if (def_args != nullptr) {
        if (def_args[0] != QN_OBJ_NULL) {
            pos_defaults = (qn_obj_tuple_t *)def_args[0];
            n_def_args = pos_defaults->len;
            n_extra_args = n_def_args;
        }
        if (def_args[1] != QN_OBJ_NULL) {
            kw_defaults = def_args[1];
            n_extra_args += 1;
        }
    }
    qn_obj_fun_bc_t *o = qn_obj_malloc_var(qn_obj_fun_bc_t, qn_obj_t, n_extra_args, &qn_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    if (pos_defaults != nullptr) {
        // The defaults are copied out of the tuple, so the function needs no reference to the
        // tuple itself.
        memcpy(o->extra_args, pos_defaults->items, n_def_args * sizeof(qn_obj_t));
    }
    if (kw_defaults != QN_OBJ_NULL) {
        o->extra_args[n_def_args] = kw_defaults;
    }
    return (qn_obj_t)o;
}

// Generators and coroutines share the object layout of plain functions, so the object is built as
// a plain one and its type is replaced. is_async matters only when is_generator is set.
qn_obj_t qn_make_function_from_raw_code(const qn_raw_code_t *rc, qn_module_context_t *context, const qn_obj_t *def_args) {
    qn_obj_t fun = qn_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    if (rc->is_generator) {
        ((qn_obj_base_t *)fun)->type = rc->is_async ? &qn_type_coro_wrap : &qn_type_gen_wrap;
    }
    return fun;
}

// Cells and closures.

static void cell_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    // Prints the address and not the content, which could lead back to the cell through a function
    // that captures itself.
    qn_printf(print, "<cell %p>", (void *)self_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_cell, QN_QSTR_cell, QN_TYPE_FLAG_NONE,
    print, cell_print);

// The cell is the shared box for a captured variable: closures hold the cell and not the value, so
// they see later changes to it.
qn_obj_t qn_obj_new_cell(qn_obj_t obj) {
    qn_obj_cell_t *o = qn_obj_malloc(qn_obj_cell_t, &qn_type_cell);
    o->obj = obj;
    return (qn_obj_t)o;
}

// Up to this many words of cells and arguments go on the machine stack.
#define CLOSURE_STACK_ARGS (5)

static qn_obj_t closure_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_closure_t *self = (qn_obj_closure_t *)self_in;
    // For two cells, one positional argument and one keyword pair this is 2 + 1 + 2 = 5 words,
    // which still fits the stack array; one more moves everything to the heap.
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    qn_obj_t stack_args[CLOSURE_STACK_ARGS];
    qn_obj_t *all = n_total <= CLOSURE_STACK_ARGS ? stack_args : m_new(qn_obj_t, n_total);
    // The cells come first because the compiled function takes them as its leading positional
    // parameters; the keyword pairs stay at the end.
    memcpy(all, self->closed, self->n_closed * sizeof(qn_obj_t));
    if (n_args + n_kw > 0) {
        // Native callers pass no array at all when there are no arguments.
        memcpy(all + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(qn_obj_t));
    }
    qn_obj_t result = qn_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, all);
    // Only a heap array is released, and with the same length it was allocated with.
    if (all != stack_args) {
        m_del(qn_obj_t, all, n_total);
    }
    return result;
}

static void closure_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    // The closure prints as the function it wraps, without showing its cells.
    qn_obj_print_helper(print, ((qn_obj_closure_t *)self_in)->fun, kind);
}

static void closure_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Attributes are the function's.
    qn_obj_t fun = ((qn_obj_closure_t *)self_in)->fun;
    const qn_obj_type_t *type = qn_obj_get_type(fun);
    // The function itself is passed on as the object, with dest unchanged, so its own slot decides
    // what to do with loads and other requests. A type without the slot leaves dest alone.
    if (QN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        QN_OBJ_TYPE_GET_SLOT(type, attr)(fun, attr, dest);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_closure, QN_QSTR_closure, QN_TYPE_FLAG_BINDS_SELF,
    call, closure_call,
    print, closure_print,
    attr, closure_attr);

// The cell references are copied into the object's trailing array, so the caller may reuse its own
// array afterwards. The cells themselves stay shared.
qn_obj_t qn_obj_new_closure(qn_obj_t fun, size_t n_closed, const qn_obj_t *closed) {
    qn_obj_closure_t *o = qn_obj_malloc_var(qn_obj_closure_t, qn_obj_t, n_closed, &qn_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(qn_obj_t));
    return (qn_obj_t)o;
}
