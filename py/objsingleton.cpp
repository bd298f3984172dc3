// None, the booleans and the named singletons (Ellipsis, NotImplemented).
#include "py/obj.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/runtime.h"

// Supplies the types, print handlers and constant objects for None, bool and the named singletons;
// the runtime reaches the functions through the slots of each type. The None and bool printers
// mask PRINT_EXC_SUBCLASS off the kind and then choose the JSON or the Python spelling, while the
// named singletons print their stored name whatever the kind. bool takes its binary operators,
// attributes and method table from int.
static void none_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_print_str(print, (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON ? "null" : "None");
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_NoneType, QN_QSTR_NoneType, QN_TYPE_FLAG_JSON_PRINTABLE,
    print, none_print);

static void bool_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    // The object holds no value to read: identity with qn_const_true decides.
    bool value = self_in == qn_const_true;
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON) {
        qn_print_str(print, value ? "true" : "false");
    } else {
        qn_print_str(print, value ? "True" : "False");
    }
}

static qn_obj_t bool_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("function takes at most 1 argument"));
    }
    return n_args == 0 ? qn_const_false : qn_obj_new_bool(qn_obj_is_true(args[0]));
}

// Booleans compute as the small integers 0 and 1, except that they have no
// length.
static qn_obj_t bool_unary_op(qn_unary_op_t op, qn_obj_t o) {
    if (op == QN_UNARY_OP_LEN) {
        return QN_OBJ_NULL;
    }
    // The comparison gives 1 or 0, so -True is worked out by the int code as -1.
    return qn_unary_op(op, qn_obj_new_small_int(o == qn_const_true));
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bool, QN_QSTR_bool, QN_TYPE_FLAG_EQ_ANY_TYPE | QN_TYPE_FLAG_JSON_PRINTABLE,
    make_new, bool_make_new,
    print, bool_print,
    unary_op, bool_unary_op,
    binary_op, qn_obj_int_binary_op,
    parent, &qn_type_int,
    attr, qn_obj_int_attr,
    locals_dict, &qn_int_locals_dict);

static void singleton_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "%q", ((const qn_obj_singleton_t *)self_in)->name);
}

// Each singleton has a type of its own, named as Python names it.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_ellipsis, QN_QSTR_ellipsis, QN_TYPE_FLAG_NONE,
    print, singleton_print);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_notimplemented, QN_QSTR_NotImplementedType, QN_TYPE_FLAG_NONE,
    print, singleton_print);

// The initialiser gives the type pointer first, then the name that singleton_print reads.
const qn_obj_singleton_t qn_const_ellipsis_obj = {{&qn_type_ellipsis}, QN_QSTR_Ellipsis};
const qn_obj_singleton_t qn_const_notimplemented_obj = {{&qn_type_notimplemented}, QN_QSTR_NotImplemented};
