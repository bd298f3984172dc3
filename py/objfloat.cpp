// Floats, boxed in the object word, and complex numbers.
#include "py/obj.h"
#include "py/print.h"

static void float_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_print_float(print, qn_obj_float_get(self_in), 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 8);
}

qn_obj_t qn_obj_float_binary_op(qn_binary_op_t op, qn_float_t a, qn_obj_t rhs) {
    qn_float_t b;
    if (!qn_obj_get_float_maybe(rhs, &b)) {
        return QN_OBJ_NULL;
    }
    if (op == QN_BINARY_OP_EQUAL) {
        return qn_obj_new_bool(a == b);
    }
    return QN_OBJ_NULL;
}

// A NaN is unequal to itself, so equality must always ask the type.
static qn_obj_t float_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qn_float_t a;
    if (!qn_obj_get_float_maybe(lhs, &a)) {
        return QN_OBJ_NULL;
    }
    return qn_obj_float_binary_op(op, a, rhs);
}

static qn_obj_t float_unary_op(qn_unary_op_t op, qn_obj_t o) {
    qn_float_t f = qn_obj_float_get(o);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(f != 0.0f);
        case QN_UNARY_OP_FLOAT_MAYBE:
            return o;
        default:
            return QN_OBJ_NULL;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_float, QN_QSTR_float,
    QN_TYPE_FLAG_EQ_ALWAYS_CALL | QN_TYPE_FLAG_EQ_ANY_TYPE | QN_TYPE_FLAG_JSON_PRINTABLE,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_complex, QN_QSTR_complex,
    QN_TYPE_FLAG_EQ_ALWAYS_CALL | QN_TYPE_FLAG_EQ_ANY_TYPE);

bool qn_obj_complex_get_maybe(qn_obj_t o, qn_float_t *real, qn_float_t *imag) {
    return false;
}

qn_obj_t qn_obj_complex_binary_op(qn_binary_op_t op, qn_float_t lhs_real, qn_float_t lhs_imag, qn_obj_t rhs) {
    return QN_OBJ_NULL;
}
