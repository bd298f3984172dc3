// Dictionaries.
#include "py/map.h"
#include "py/objcontainer.h"
#include "py/runtime.h"
#include "py/print.h"

static void dict_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_dict_t *dict = (qn_obj_dict_t *)self_in;
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    qn_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < dict->map.alloc; ++i) {
        if (!qn_map_slot_is_filled(&dict->map, i)) {
            continue;
        }
        if (!first) {
            qn_print_str(print, ", ");
        }
        first = false;
        qn_obj_print_helper(print, dict->map.table[i].key, json ? PRINT_JSON : PRINT_REPR);
        qn_print_str(print, ": ");
        qn_obj_print_helper(print, dict->map.table[i].value, json ? PRINT_JSON : PRINT_REPR);
    }
    qn_print_str(print, "}");
}

static qn_obj_t dict_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_dict_t *dict = (qn_obj_dict_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(dict->map.used != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)dict->map.used);
        default:
            return QN_OBJ_NULL;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_dict, QN_QSTR_dict, QN_TYPE_FLAG_JSON_PRINTABLE,
    print, dict_print,
    unary_op, dict_unary_op);

void qn_obj_dict_init(qn_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &qn_type_dict;
    qn_map_init(&dict->map, n_args);
}

qn_obj_t qn_obj_new_dict(size_t n_args) {
    qn_obj_dict_t *dict = qn_obj_malloc(qn_obj_dict_t, &qn_type_dict);
    qn_map_init(&dict->map, n_args);
    return (qn_obj_t)dict;
}

size_t qn_obj_dict_len(qn_obj_t self) {
    return qn_obj_dict_get_map(self)->used;
}

qn_obj_t qn_obj_dict_get(qn_obj_t self, qn_obj_t key) {
    qn_map_elem_t *elem = qn_map_lookup(qn_obj_dict_get_map(self), key, QN_MAP_LOOKUP);
    return elem == nullptr ? QN_OBJ_NULL : elem->value;
}

qn_obj_t qn_obj_dict_store(qn_obj_t self, qn_obj_t key, qn_obj_t value) {
    qn_map_lookup(qn_obj_dict_get_map(self), key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self;
}

qn_obj_t qn_obj_dict_delete(qn_obj_t self, qn_obj_t key) {
    if (qn_map_lookup(qn_obj_dict_get_map(self), key, QN_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        qn_raise_type_arg(&qn_type_KeyError, key);
    }
    return self;
}
