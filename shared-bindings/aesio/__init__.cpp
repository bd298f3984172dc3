// The aesio module: AES with encrypt_into, decrypt_into, rekey and mode.
#include "shared-bindings/aesio/__init__.h"

#include <cstddef>
#include <cstring>

#include "py/objmodule.h"
#include "py/runtime.h"

static const uint8_t *key_arg(qn_obj_t key_in, size_t *len) {
    qn_buffer_info_t info;
    qn_get_buffer_raise(key_in, &info, QN_BUFFER_READ);
    if (info.len != 16 && info.len != 24 && info.len != 32) {
        qn_raise_ValueError(QN_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *len = info.len;
    return (const uint8_t *)info.buf;
}

// None gives a zero IV; anything else must be a buffer of 16 bytes.
static const uint8_t *iv_arg(qn_obj_t iv_in) {
    if (iv_in == qn_const_none) {
        return nullptr;
    }
    qn_buffer_info_t info;
    qn_get_buffer_raise(iv_in, &info, QN_BUFFER_READ);
    qn_arg_validate_length(info.len, AESIO_BLOCK_SIZE, QN_QSTR_IV);
    return (const uint8_t *)info.buf;
}

static int mode_arg(qn_obj_t mode_in) {
    qn_int_t mode = qn_obj_get_int(mode_in);
    if (mode != AESIO_MODE_ECB && mode != AESIO_MODE_CBC && mode != AESIO_MODE_CTR) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (int)mode;
}

static qn_obj_t aes_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_key, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_mode, QN_ARG_OBJ, {.u_obj = QN_OBJ_NEW_SMALL_INT(AESIO_MODE_ECB)}},
        {QN_QSTR_IV, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_counter, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_segment_size, QN_ARG_INT, {.u_int = 8}},
    };
    qn_arg_val_t vals[5];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, QN_ARRAY_SIZE(allowed), allowed, vals);
    size_t key_len;
    const uint8_t *key = key_arg(vals[ARG_key].u_obj, &key_len);
    int mode = mode_arg(vals[ARG_mode].u_obj);
    const uint8_t *iv = iv_arg(vals[ARG_IV].u_obj);
    aesio_aes_obj_t *self = qn_obj_malloc(aesio_aes_obj_t, &aesio_aes_type);
    self->counter = vals[ARG_counter].u_obj;
    common_hal_aesio_aes_rekey(self, key, key_len, iv);
    common_hal_aesio_aes_set_mode(self, mode);
    return (qn_obj_t)self;
}

// Copies src into dest after the length checks of the mode; dest is then
// transformed in place.
static uint8_t *prepare(aesio_aes_obj_t *self, qn_obj_t src_in, qn_obj_t dest_in, size_t *len) {
    qn_buffer_info_t src;
    qn_buffer_info_t dest;
    qn_get_buffer_raise(src_in, &src, QN_BUFFER_READ);
    qn_get_buffer_raise(dest_in, &dest, QN_BUFFER_WRITE);
    if (src.len != dest.len) {
        qn_raise_ValueError(QN_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    if (self->mode == AESIO_MODE_ECB && src.len != AESIO_BLOCK_SIZE) {
        qn_raise_ValueError(QN_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    if (self->mode == AESIO_MODE_CBC && src.len % AESIO_BLOCK_SIZE != 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    memmove(dest.buf, src.buf, src.len);
    *len = src.len;
    return (uint8_t *)dest.buf;
}

static qn_obj_t aes_encrypt_into(qn_obj_t self_in, qn_obj_t src, qn_obj_t dest) {
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)self_in;
    size_t len;
    uint8_t *buf = prepare(self, src, dest, &len);
    common_hal_aesio_aes_encrypt(self, buf, len);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(aes_encrypt_into_obj, aes_encrypt_into);

static qn_obj_t aes_decrypt_into(qn_obj_t self_in, qn_obj_t src, qn_obj_t dest) {
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)self_in;
    size_t len;
    uint8_t *buf = prepare(self, src, dest, &len);
    common_hal_aesio_aes_decrypt(self, buf, len);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(aes_decrypt_into_obj, aes_decrypt_into);

static qn_obj_t aes_rekey(size_t n_args, const qn_obj_t *args) {
    size_t key_len;
    const uint8_t *key = key_arg(args[1], &key_len);
    const uint8_t *iv = iv_arg(n_args > 2 ? args[2] : qn_const_none);
    common_hal_aesio_aes_rekey((aesio_aes_obj_t *)args[0], key, key_len, iv);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aes_rekey_obj, 2, 3, aes_rekey);

static const qn_map_elem_t aes_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_encrypt_into), &aes_encrypt_into_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_decrypt_into), &aes_decrypt_into_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rekey), &aes_rekey_obj),
};
static QN_DEFINE_CONST_DICT(aes_locals, aes_locals_table);

static void aes_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)self_in;
    if (attr != QN_QSTR_mode) {
        if (dest[0] == QN_OBJ_NULL) {
            qn_map_elem_t *elem = qn_map_lookup((qn_map_t *)&aes_locals.map, qn_obj_new_qstr(attr), QN_MAP_LOOKUP);
            if (elem != nullptr) {
                dest[0] = elem->value;
                dest[1] = self_in;
            }
        }
        return;
    }
    if (dest[0] == QN_OBJ_NULL) {
        dest[0] = qn_obj_new_small_int(self->mode);
    } else if (dest[1] != QN_OBJ_NULL) {
        common_hal_aesio_aes_set_mode(self, mode_arg(dest[1]));
        dest[0] = QN_OBJ_NULL;
    }
}

// The key sizes as a constant tuple: the tuple record with its items.
struct key_size_tuple_t {
    qn_obj_base_t base;
    size_t len;
    qn_obj_t items[3];
};
static const key_size_tuple_t key_size_tuple = {
    {&qn_type_tuple}, 3, {QN_OBJ_NEW_SMALL_INT(16), QN_OBJ_NEW_SMALL_INT(24), QN_OBJ_NEW_SMALL_INT(32)}};
static_assert(offsetof(key_size_tuple_t, items) == offsetof(qn_obj_tuple_t, items));

QN_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, QN_QSTR_AES, QN_TYPE_FLAG_NONE, make_new, aes_make_new, attr, aes_attr);


static const qn_map_elem_t aesio_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_aesio)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_AES), &aesio_aes_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_MODE_ECB), QN_OBJ_NEW_SMALL_INT(AESIO_MODE_ECB)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_MODE_CBC), QN_OBJ_NEW_SMALL_INT(AESIO_MODE_CBC)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_MODE_CTR), QN_OBJ_NEW_SMALL_INT(AESIO_MODE_CTR)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_block_size), QN_OBJ_NEW_SMALL_INT(AESIO_BLOCK_SIZE)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_key_size), &key_size_tuple),
};
static QN_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_aesio, aesio_module_globals);
QN_REGISTER_MODULE(QN_QSTR_aesio, qn_module_aesio);
