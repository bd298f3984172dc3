// The hashlib module: new, and Hash with update, digest and digest_size.
#include "shared-bindings/hashlib/__init__.h"

#include <cstring>

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Creates and drives hash objects for Python. hashlib.new looks the name up in a fixed table,
// starts the chosen PSA algorithm and feeds it any initial data through the same function that
// serves update. The Hash type has no locals table, so hash_attr answers its attribute lookups,
// and the type is not in the module's table, which leaves new as the way to get an instance.
struct hash_name_t {
    const char *name;
    psa_algorithm_t alg;
};

static const hash_name_t hash_names[] = {
    {"sha1", PSA_ALG_SHA_1},
    {"sha256", PSA_ALG_SHA_256},
};

static qn_obj_t hash_update(qn_obj_t self_in, qn_obj_t data) {
    qn_buffer_info_t info;
    qn_get_buffer_raise(data, &info, QN_BUFFER_READ);
    common_hal_hashlib_hash_update((hashlib_hash_obj_t *)self_in, (const uint8_t *)info.buf, info.len);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(hash_update_obj, hash_update);

static qn_obj_t hash_digest(qn_obj_t self_in) {
    hashlib_hash_obj_t *self = (hashlib_hash_obj_t *)self_in;
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    // The buffer has room for the largest PSA digest, while only the first size bytes go into the
    // result: 20 for SHA-1, 32 for SHA-256.
    uint8_t out[PSA_HASH_MAX_SIZE];
    common_hal_hashlib_hash_digest(self, out, sizeof(out));
    return qn_obj_new_bytes(out, size);
}
static QN_DEFINE_CONST_FUN_OBJ_1(hash_digest_obj, hash_digest);

static void hash_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A non-null dest[0] marks a store or delete. Leaving dest untouched reports it as unhandled,
    // so the attributes are read-only.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    if (attr == QN_QSTR_digest_size) {
        dest[0] = qn_obj_new_small_int((qn_int_t)common_hal_hashlib_hash_get_digest_size((hashlib_hash_obj_t *)self_in));
    } else if (attr == QN_QSTR_update) {
        // Filling both slots yields a method bound to self; digest_size fills just the first and
        // is therefore a plain value. An unknown name leaves both null, which becomes
        // AttributeError.
        dest[0] = (qn_obj_t)&hash_update_obj;
        dest[1] = self_in;
    } else if (attr == QN_QSTR_digest) {
        dest[0] = (qn_obj_t)&hash_digest_obj;
        dest[1] = self_in;
    }
}

static qn_obj_t hashlib_new(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_name, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_data, QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t vals[2];
    qn_arg_parse_all(n_args, args, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    const char *name = qn_obj_str_get_str(vals[ARG_name].u_obj);
    const hash_name_t *found = nullptr;
    for (const hash_name_t &entry : hash_names) {
        // The match is exact and case-sensitive, so "SHA256" is unsupported.
        if (strcmp(entry.name, name) == 0) {
            found = &entry;
        }
    }
    if (found == nullptr) {
        qn_raise_ValueError(QN_ERROR_TEXT("Unsupported hash algorithm"));
    }
    hashlib_hash_obj_t *self = qn_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    common_hal_hashlib_new(self, found->alg);
    // Passing data here gives the same state as calling update with it afterwards.
    if (vals[ARG_data].u_obj != qn_const_none) {
        hash_update((qn_obj_t)self, vals[ARG_data].u_obj);
    }
    return (qn_obj_t)self;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const qn_map_elem_t hashlib_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_hashlib)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_new), &hashlib_new_obj),
};
static QN_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

QN_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, QN_QSTR_Hash, QN_TYPE_FLAG_NONE, attr, hash_attr);

QN_DEFINE_CONST_MODULE(qn_module_hashlib, hashlib_module_globals);
QN_REGISTER_MODULE(QN_QSTR_hashlib, qn_module_hashlib);
