// str and bytes objects.
#include <cstring>

#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

const char *qn_obj_str_get_data(qn_obj_t o, size_t *len) {
    if (qn_obj_is_qstr(o)) {
        return (const char *)qstr_data(qn_obj_qstr_value(o), len);
    }
    const qn_obj_str_t *str = (const qn_obj_str_t *)o;
    *len = str->len;
    return (const char *)str->data;
}

const char *qn_obj_str_get_str(qn_obj_t o) {
    size_t len;
    return qn_obj_str_get_data(o, &len);
}

qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    qn_obj_str_t *str = qn_obj_malloc(qn_obj_str_t, type);
    str->len = len;
    uint8_t *copy = (uint8_t *)m_malloc_without_collect(len + 1);
    if (len) {
        memcpy(copy, data, len);
    }
    copy[len] = '\0';
    str->data = copy;
    str->hash = qstr_compute_hash(copy, len);
    return (qn_obj_t)str;
}

// Short texts that are already interned are shared.
qn_obj_t qn_obj_new_str(const char *data, size_t len) {
    qstr q = qstr_find_strn(data, len);
    if (q != 0) {
        return qn_obj_new_qstr(q);
    }
    return qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)data, len);
}

qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len) {
    return qn_obj_new_str_copy(&qn_type_bytes, data, len);
}

static void print_quoted(const qn_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    char quote = '\'';
    if (memchr(data, '\'', len) != nullptr && memchr(data, '"', len) == nullptr) {
        quote = '"';
    }
    qn_printf(print, "%c", quote);
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = data[i];
        if (c == quote || c == '\\') {
            qn_printf(print, "\\%c", c);
        } else if ((c >= 0x20 && c < 0x7F) || (!is_bytes && c >= 0x80)) {
            print->print_strn(print->data, (const char *)&c, 1);
        } else if (c == '\n') {
            qn_print_str(print, "\\n");
        } else if (c == '\r') {
            qn_print_str(print, "\\r");
        } else if (c == '\t') {
            qn_print_str(print, "\\t");
        } else {
            qn_printf(print, "\\x%02x", c);
        }
    }
    qn_printf(print, "%c", quote);
}

static void str_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    size_t len;
    const char *data = qn_obj_str_get_data(self_in, &len);
    bool is_bytes = qn_obj_is_type(self_in, &qn_type_bytes);
    kind = (qn_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (kind == PRINT_RAW || (kind != PRINT_REPR && !is_bytes)) {
        print->print_strn(print->data, data, len);
        return;
    }
    if (is_bytes) {
        qn_print_str(print, "b");
    }
    print_quoted(print, (const uint8_t *)data, len, is_bytes);
}

static qn_obj_t str_unary_op(qn_unary_op_t op, qn_obj_t o) {
    size_t len;
    qn_obj_str_get_data(o, &len);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(len != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)len);
        default:
            return QN_OBJ_NULL;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_str, QN_QSTR_str, QN_TYPE_FLAG_JSON_PRINTABLE,
    print, str_print,
    unary_op, str_unary_op);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytes, QN_QSTR_bytes, QN_TYPE_FLAG_NONE,
    print, str_print);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytearray, QN_QSTR_bytearray, QN_TYPE_FLAG_NONE);
