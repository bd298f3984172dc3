// Integers: small integers live in the object word; larger values are
// integer objects.
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

static void int_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    if (qn_obj_is_small_int(self_in)) {
        qn_printf(print, "%d", (int)qn_obj_small_int_value(self_in));
    }
}

static qn_obj_t int_unary_op(qn_unary_op_t op, qn_obj_t o) {
    if (!qn_obj_is_small_int(o)) {
        return QN_OBJ_NULL;
    }
    qn_int_t v = qn_obj_small_int_value(o);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(v != 0);
        case QN_UNARY_OP_HASH:
        case QN_UNARY_OP_POSITIVE:
        case QN_UNARY_OP_INT_MAYBE:
            return o;
        case QN_UNARY_OP_NEGATIVE:
            return qn_obj_new_int(-v);
        case QN_UNARY_OP_INVERT:
            return qn_obj_new_small_int(~v);
        case QN_UNARY_OP_ABS:
            return qn_obj_new_int(v < 0 ? -v : v);
        case QN_UNARY_OP_FLOAT_MAYBE:
            return qn_obj_new_float((qn_float_t)v);
        default:
            return QN_OBJ_NULL;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_int, QN_QSTR_int, QN_TYPE_FLAG_JSON_PRINTABLE,
    print, int_print,
    unary_op, int_unary_op);

qn_obj_t qn_obj_new_int(qn_int_t value) {
    if (qn_small_int_fits(value)) {
        return qn_obj_new_small_int(value);
    }
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
}

qn_obj_t qn_obj_new_int_from_uint(qn_uint_t value) {
    if (value <= (qn_uint_t)QN_SMALL_INT_MAX) {
        return qn_obj_new_small_int((qn_int_t)value);
    }
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
}

// No integer objects exist beyond the small range yet, so these are reached
// only by words that are not integers.
qn_int_t qn_obj_int_get_checked(qn_obj_t o) {
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("overflow converting long int to machine word"));
}

qn_int_t qn_obj_int_get_truncated(qn_obj_t o) {
    return qn_obj_small_int_value(o);
}

qn_float_t qn_obj_int_as_float(qn_obj_t o) {
    return (qn_float_t)qn_obj_small_int_value(o);
}

qn_obj_t qn_obj_new_int_from_ll(long long value) {
    if (value >= QN_SMALL_INT_MIN && value <= QN_SMALL_INT_MAX) {
        return qn_obj_new_small_int((qn_int_t)value);
    }
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
}

qn_obj_t qn_obj_new_int_from_ull(unsigned long long value) {
    return qn_obj_new_int_from_ll(value > (unsigned long long)QN_SMALL_INT_MAX ? (long long)QN_SMALL_INT_MAX + 1
                                                                              : (long long)value);
}

qn_obj_t qn_obj_int_from_small_as_long(qn_int_t value) {
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
}

qn_obj_t qn_obj_int_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    return QN_OBJ_NULL;
}
