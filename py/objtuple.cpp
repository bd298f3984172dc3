// Tuples.
#include <cstring>

#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

const qn_obj_tuple_t qn_const_empty_tuple_obj = {{&qn_type_tuple}, 0};

namespace {

struct tuple_it_t {
    qn_obj_base_t base;
    qn_fun_1_t iternext;
    qn_obj_tuple_t *tuple;
    size_t cur;
};

}  // namespace

static void tuple_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)self_in;
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    qn_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < tuple->len; ++i) {
        if (i > 0) {
            qn_print_str(print, ", ");
        }
        qn_obj_print_helper(print, tuple->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    if (tuple->len == 1 && !json) {
        qn_print_str(print, ",");
    }
    qn_print_str(print, json ? "]" : ")");
}

static qn_obj_t tuple_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(tuple->len != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)tuple->len);
        case QN_UNARY_OP_HASH: {
            qn_int_t hash = (qn_int_t)(size_t)self_in;
            hash = (qn_int_t)tuple->len;
            for (size_t i = 0; i < tuple->len; ++i) {
                hash += qn_obj_small_int_value(qn_obj_hash(tuple->items[i]));
            }
            return qn_obj_new_small_int(hash & QN_SMALL_INT_MAX);
        }
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t tuple_it_iternext(qn_obj_t self_in) {
    tuple_it_t *it = (tuple_it_t *)self_in;
    if (it->cur < it->tuple->len) {
        return it->tuple->items[it->cur++];
    }
    return QN_OBJ_NULL;
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, tuple_it_iternext);

static qn_obj_t tuple_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(tuple_it_t) <= sizeof(qn_obj_iter_buf_t));
    tuple_it_t *it = iter_buf != nullptr ? (tuple_it_t *)iter_buf : qn_obj_malloc(tuple_it_t, &qn_type_tuple_it);
    it->base.type = &qn_type_tuple_it;
    it->iternext = tuple_it_iternext;
    it->tuple = (qn_obj_tuple_t *)self_in;
    it->cur = 0;
    return (qn_obj_t)it;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple, QN_QSTR_tuple, QN_TYPE_FLAG_JSON_PRINTABLE,
    print, tuple_print,
    unary_op, tuple_unary_op,
    iter, tuple_getiter);

qn_obj_t qn_obj_new_tuple(size_t n, const qn_obj_t *items) {
    if (n == 0) {
        return qn_const_empty_tuple;
    }
    qn_obj_tuple_t *tuple = qn_obj_malloc_var(qn_obj_tuple_t, qn_obj_t, n, &qn_type_tuple);
    tuple->len = n;
    if (items != nullptr) {
        memcpy(tuple->items, items, n * sizeof(qn_obj_t));
    }
    return (qn_obj_t)tuple;
}

qn_obj_t qn_obj_new_tuple_maybe(size_t n, const qn_obj_t *items) {
    if (n == 0) {
        return qn_const_empty_tuple;
    }
    qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)m_malloc_maybe(sizeof(qn_obj_tuple_t) + n * sizeof(qn_obj_t));
    if (tuple == nullptr) {
        return QN_OBJ_NULL;
    }
    tuple->base.type = &qn_type_tuple;
    tuple->len = n;
    if (items != nullptr) {
        memcpy(tuple->items, items, n * sizeof(qn_obj_t));
    }
    return (qn_obj_t)tuple;
}
