// Lists.
#include <cstring>

#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

static void list_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_list_t *list = (const qn_obj_list_t *)self_in;
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    qn_print_str(print, "[");
    for (size_t i = 0; i < list->len; ++i) {
        if (i > 0) {
            qn_print_str(print, ", ");
        }
        qn_obj_print_helper(print, list->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    qn_print_str(print, "]");
}

static qn_obj_t list_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const qn_obj_list_t *list = (const qn_obj_list_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(list->len != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)list->len);
        default:
            return QN_OBJ_NULL;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_list, QN_QSTR_list, QN_TYPE_FLAG_JSON_PRINTABLE,
    print, list_print,
    unary_op, list_unary_op);

qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items) {
    qn_obj_list_t *list = qn_obj_malloc(qn_obj_list_t, &qn_type_list);
    size_t alloc = n < 4 ? 4 : n;
    list->items = m_new(qn_obj_t, alloc);
    list->alloc = alloc;
    list->len = n;
    if (items != nullptr && n) {
        memcpy(list->items, items, n * sizeof(qn_obj_t));
    }
    return (qn_obj_t)list;
}

void qn_obj_list_append(qn_obj_t self_in, qn_obj_t item) {
    qn_obj_list_t *list = (qn_obj_list_t *)self_in;
    if (list->len >= list->alloc) {
        size_t new_alloc = list->alloc * 2;
        list->items = m_renew(qn_obj_t, list->items, list->alloc, new_alloc);
        memset(list->items + list->alloc, 0, (new_alloc - list->alloc) * sizeof(qn_obj_t));
        list->alloc = new_alloc;
    }
    list->items[list->len++] = item;
}
