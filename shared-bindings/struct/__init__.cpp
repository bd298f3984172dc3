// The struct module: packing values into records and reading them back.
#include "shared-bindings/struct/__init__.h"

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// A negative offset counts from the end of the buffer.
static size_t buffer_offset(qn_obj_t offset_in, size_t len) {
    qn_int_t offset = qn_obj_get_int(offset_in);
    if (offset < 0) {
        offset += (qn_int_t)len;
        if (offset < 0) {
            qn_raise_RuntimeError(QN_ERROR_TEXT("Buffer too small"));
        }
    }
    if ((size_t)offset > len) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("Buffer too small"));
    }
    return (size_t)offset;
}

static qn_obj_t struct_calcsize(qn_obj_t fmt_in) {
    size_t len;
    const char *fmt = qn_obj_str_get_data(fmt_in, &len);
    return qn_obj_new_int_from_uint(common_hal_struct_calcsize(fmt, len));
}
static QN_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

static qn_obj_t struct_pack(size_t n_args, const qn_obj_t *args) {
    size_t len;
    const char *fmt = qn_obj_str_get_data(args[0], &len);
    size_t size = common_hal_struct_calcsize(fmt, len);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    common_hal_struct_pack_into(fmt, len, (uint8_t *)vstr.buf, size, n_args - 1, args + 1);
    return qn_obj_new_bytes_from_vstr(&vstr);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

static qn_obj_t struct_pack_into(size_t n_args, const qn_obj_t *args) {
    size_t len;
    const char *fmt = qn_obj_str_get_data(args[0], &len);
    qn_buffer_info_t info;
    qn_get_buffer_raise(args[1], &info, QN_BUFFER_WRITE);
    size_t offset = buffer_offset(args[2], info.len);
    common_hal_struct_pack_into(fmt, len, (uint8_t *)info.buf + offset, info.len - offset, n_args - 3, args + 3);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static qn_obj_t struct_unpack(qn_obj_t fmt_in, qn_obj_t data_in) {
    size_t len;
    const char *fmt = qn_obj_str_get_data(fmt_in, &len);
    qn_buffer_info_t info;
    qn_get_buffer_raise(data_in, &info, QN_BUFFER_READ);
    return common_hal_struct_unpack_from(fmt, len, (const uint8_t *)info.buf, info.len, true);
}
static QN_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

static qn_obj_t struct_unpack_from(size_t n_args, const qn_obj_t *args) {
    size_t len;
    const char *fmt = qn_obj_str_get_data(args[0], &len);
    qn_buffer_info_t info;
    qn_get_buffer_raise(args[1], &info, QN_BUFFER_READ);
    size_t offset = n_args > 2 ? buffer_offset(args[2], info.len) : 0;
    return common_hal_struct_unpack_from(fmt, len, (const uint8_t *)info.buf + offset, info.len - offset, false);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_from_obj, 2, 3, struct_unpack_from);

static const qn_map_elem_t struct_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_struct)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_calcsize), &struct_calcsize_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pack), &struct_pack_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pack_into), &struct_pack_into_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unpack), &struct_unpack_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unpack_from), &struct_unpack_from_obj),
};
static QN_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_struct, struct_module_globals);
QN_REGISTER_MODULE(QN_QSTR_struct, qn_module_struct);
