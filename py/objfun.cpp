// Built-in function objects, bound methods and the argument checks of
// built-in functions.
#include "py/objfun.h"

#include <cstring>

#include "py/gc.h"
#include "py/print.h"
#include "py/runtime.h"

static void fun_builtin_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<function>");
}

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
    qn_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword pairs follow the positional arguments in the caller's
        // array; a fixed map reads them where they are.
        qn_map_t kw_args;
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
    size_t n_words = 1 + n_args + 2 * n_kw;
    qn_obj_t *all = (qn_obj_t *)qn_pystack_alloc(n_words * sizeof(qn_obj_t));
    all[0] = self->self;
    memcpy(all + 1, args, (n_words - 1) * sizeof(qn_obj_t));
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
        return qn_obj_new_small_int((qn_int_t)((self->meth ^ self->self) & QN_SMALL_INT_MAX));
    }
    return QN_OBJ_NULL;
}

static qn_obj_t bound_meth_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_type(rhs, &qn_type_bound_meth)) {
        return QN_OBJ_NULL;
    }
    qn_obj_bound_meth_t *a = (qn_obj_bound_meth_t *)lhs, *b = (qn_obj_bound_meth_t *)rhs;
    return qn_obj_new_bool(a->meth == b->meth && a->self == b->self);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bound_meth, QN_QSTR_bound_method, QN_TYPE_FLAG_EQ_ANY_TYPE,
    call, bound_meth_call,
    print, bound_meth_print,
    unary_op, bound_meth_unary_op,
    binary_op, bound_meth_binary_op);

qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self) {
    qn_obj_bound_meth_t *o = qn_obj_malloc(qn_obj_bound_meth_t, &qn_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return (qn_obj_t)o;
}
