// Built-in function objects and bound methods.
#pragma once

#include "py/map.h"
#include "py/obj.h"

typedef qn_obj_t (*qn_fun_0_t)();
typedef qn_obj_t (*qn_fun_2_t)(qn_obj_t, qn_obj_t);
typedef qn_obj_t (*qn_fun_3_t)(qn_obj_t, qn_obj_t, qn_obj_t);
typedef qn_obj_t (*qn_fun_var_t)(size_t n_args, const qn_obj_t *args);
typedef qn_obj_t (*qn_fun_kw_t)(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);

struct qn_obj_fun_builtin_fixed_t {
    qn_obj_base_t base;
    union {
        qn_fun_0_t _0;
        qn_fun_1_t _1;
        qn_fun_2_t _2;
        qn_fun_3_t _3;
    } fun;
};

// sig: bit 0 accepts keywords, bits 1..16 the maximum and bits 17..31 the
// minimum positional count.
struct qn_obj_fun_builtin_var_t {
    qn_obj_base_t base;
    uint32_t sig;
    union {
        qn_fun_var_t var;
        qn_fun_kw_t kw;
    } fun;
};

struct qn_obj_bound_meth_t {
    qn_obj_base_t base;
    qn_obj_t meth;
    qn_obj_t self;
};

extern const qn_obj_type_t qn_type_fun_builtin_0;
extern const qn_obj_type_t qn_type_fun_builtin_1;
extern const qn_obj_type_t qn_type_fun_builtin_2;
extern const qn_obj_type_t qn_type_fun_builtin_3;
extern const qn_obj_type_t qn_type_fun_builtin_var;
extern const qn_obj_type_t qn_type_bound_meth;

#define QN_OBJ_FUN_ARGS_MAX (0xFFFF)
#define QN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

#define QN_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_0}, {._0 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_1}, {._1 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_2}, {._2 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_3}, {._3 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const qn_obj_fun_builtin_var_t obj_name = { \
        {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(n_args_min, QN_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const qn_obj_fun_builtin_var_t obj_name = { \
        {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const qn_obj_fun_builtin_var_t obj_name = { \
        {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(n_args_min, QN_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self);

void qn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// Calls fun straight away when it is a built-in function that takes
// exactly n_args positional arguments (or a variable number without
// keywords), as the interpreter loop does for calls without keywords;
// false leaves the call to the runtime.  The counts are checked as the
// function's own call would check them.
__attribute__((always_inline)) static inline bool qn_fun_builtin_call_direct(qn_obj_t fun, size_t n_args, const qn_obj_t *args, qn_obj_t *result) {
    if (!qn_obj_is_obj(fun) || fun == QN_OBJ_NULL) {
        return false;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)fun)->type;
    const qn_obj_fun_builtin_fixed_t *fixed = (const qn_obj_fun_builtin_fixed_t *)fun;
    if (type == &qn_type_fun_builtin_1 && n_args == 1) {
        *result = fixed->fun._1(args[0]);
    } else if (type == &qn_type_fun_builtin_2 && n_args == 2) {
        *result = fixed->fun._2(args[0], args[1]);
    } else if (type == &qn_type_fun_builtin_var) {
        const qn_obj_fun_builtin_var_t *var = (const qn_obj_fun_builtin_var_t *)fun;
        if (n_args < (var->sig >> 17) || n_args > ((var->sig >> 1) & 0xFFFF)) {
            qn_arg_check_num_sig(n_args, 0, var->sig);
        }
        if (var->sig & 1) {
            // A function that takes keywords is given an empty map of them.
            qn_map_t no_kw;
            qn_map_init_fixed_table(&no_kw, 0, nullptr);
            *result = var->fun.kw(n_args, args, &no_kw);
        } else {
            *result = var->fun.var(n_args, args);
        }
    } else if (type == &qn_type_fun_builtin_0 && n_args == 0) {
        *result = fixed->fun._0();
    } else if (type == &qn_type_fun_builtin_3 && n_args == 3) {
        *result = fixed->fun._3(args[0], args[1], args[2]);
    } else {
        return false;
    }
    return true;
}


struct qn_module_context_t;

// A compiled function: its module context, the raw codes of the functions
// it makes, its prelude and code, then the positional defaults in order and
// the keyword-only defaults dict when the prelude says there is one.
// Generator and coroutine functions have the same record with the wrapper
// types.
struct qn_obj_fun_bc_t {
    qn_obj_base_t base;
    qn_module_context_t *context;
    struct qn_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    qn_obj_t extra_args[];
};

extern const qn_obj_type_t qn_type_fun_bc;
extern const qn_obj_type_t qn_type_gen_wrap;
extern const qn_obj_type_t qn_type_coro_wrap;

// def_args is null or a pair: positional-defaults tuple (or null) and
// keyword-defaults dict (or null).
qn_obj_t qn_obj_new_fun_bc(const qn_obj_t *def_args, const uint8_t *code, qn_module_context_t *context,
                           struct qn_raw_code_t *const *child_table);
// The function object of a raw code: a compiled function or a generator or
// coroutine function.
qn_obj_t qn_make_function_from_raw_code(const struct qn_raw_code_t *rc, qn_module_context_t *context,
                                        const qn_obj_t *def_args);
// The simple name of a compiled function (also of the wrapper types).
qstr qn_obj_fun_get_name(qn_obj_t fun);
// True for compiled functions and their generator and coroutine forms.
bool qn_obj_is_fun_bc(qn_obj_t o);

// A function that native code calls many times with one argument each time
// (the key function of a sort).  What a call would work out afresh is
// worked out once: a built-in function of one argument (also a method
// looked up on its type) is called directly, and a compiled function with
// one plain parameter (also behind a closure or bound to an object) gets
// one frame on the frame stack that every call sets up again and runs.
// Anything else goes through the ordinary call.  The record lives on the
// machine stack; between begin and end the caller keeps the frame stack as
// it found it, and a raise simply drops the frame.  The caller checks the
// machine-stack depth (a sort does at every level of its recursion).
struct qn_code_state_t;
struct qn_repeat_call_t {
    qn_obj_t fun;
    qn_fun_1_t native;
    // A native method of a type checks that the argument has that type.
    const qn_obj_type_t *native_self_type;
    qn_code_state_t *frame;
    const uint8_t *code;
    qn_obj_t globals;
    const qn_obj_t *closed;
    size_t n_closed;
};
void qn_repeat_call_begin(qn_repeat_call_t *call, qn_obj_t fun);
qn_obj_t qn_repeat_call_run(qn_repeat_call_t *call, qn_obj_t arg);
void qn_repeat_call_end(qn_repeat_call_t *call);

// A cell: the shared home of a variable captured by an inner function.
struct qn_obj_cell_t {
    qn_obj_base_t base;
    qn_obj_t obj;
};
extern const qn_obj_type_t qn_type_cell;
qn_obj_t qn_obj_new_cell(qn_obj_t obj);
static inline qn_obj_t qn_obj_cell_get(qn_obj_t cell) { return ((qn_obj_cell_t *)cell)->obj; }
static inline void qn_obj_cell_set(qn_obj_t cell, qn_obj_t obj) { ((qn_obj_cell_t *)cell)->obj = obj; }

// A closure: a compiled function and the cells it closes over, passed to it
// as its first arguments.
struct qn_obj_closure_t {
    qn_obj_base_t base;
    qn_obj_t fun;
    size_t n_closed;
    qn_obj_t closed[];
};
extern const qn_obj_type_t qn_type_closure;
qn_obj_t qn_obj_new_closure(qn_obj_t fun, size_t n_closed, const qn_obj_t *closed);

// Argument checking and parsing for built-in functions.
static inline void qn_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}

typedef enum {
    QN_ARG_BOOL = 0x001,
    QN_ARG_INT = 0x002,
    QN_ARG_OBJ = 0x003,
    QN_ARG_KIND_MASK = 0x0FF,
    QN_ARG_REQUIRED = 0x100,
    QN_ARG_KW_ONLY = 0x200,
} qn_arg_flag_t;

union qn_arg_val_t {
    bool u_bool;
    qn_int_t u_int;
    qn_obj_t u_obj;
};

struct qn_arg_t {
    uint16_t qst;
    uint16_t flags;
    qn_arg_val_t defval;
};

void qn_arg_parse_all(size_t n_pos, const qn_obj_t *pos, qn_map_t *kws, size_t n_allowed, const qn_arg_t *allowed,
                      qn_arg_val_t *out_vals);
void qn_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const qn_obj_t *args, size_t n_allowed,
                               const qn_arg_t *allowed, qn_arg_val_t *out_vals);

qn_int_t qn_arg_validate_int_min(qn_int_t i, qn_int_t min, qstr arg_name);
qn_int_t qn_arg_validate_int_range(qn_int_t i, qn_int_t min, qn_int_t max, qstr arg_name);
qn_float_t qn_arg_validate_float_range(qn_float_t f, qn_int_t min, qn_int_t max, qstr arg_name);
qn_float_t qn_arg_validate_type_float(qn_obj_t obj, qstr arg_name);
qn_float_t qn_arg_validate_obj_float_range(qn_obj_t obj, qn_int_t min, qn_int_t max, qstr arg_name);
qn_float_t qn_arg_validate_obj_float_non_negative(qn_obj_t obj, qn_float_t default_for_null, qstr arg_name);
size_t qn_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
size_t qn_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t qn_arg_validate_length(size_t length, size_t n, qstr arg_name);
qn_int_t qn_arg_validate_index_range(qn_int_t index, qn_int_t min, qn_int_t max, qstr arg_name);
qn_obj_t qn_arg_validate_type(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name);
qn_obj_t qn_arg_validate_type_or_none(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name);
qn_int_t qn_arg_validate_type_int(qn_obj_t obj, qstr arg_name);
QN_NORETURN void qn_arg_error_invalid(qstr arg_name);
QN_NORETURN void qn_arg_error_unimpl_kw();
