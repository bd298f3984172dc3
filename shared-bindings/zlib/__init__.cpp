// The zlib module: decompress.
#include "shared-bindings/zlib/__init__.h"

#include "py/objmodule.h"
#include "py/runtime.h"

// Binds a single function for Python: it borrows the argument's bytes through the buffer protocol
// and passes them with wbits to common_hal_zlib_decompress, whose result it returns.
static qn_obj_t zlib_decompress(size_t n_args, const qn_obj_t *args) {
    qn_buffer_info_t info;
    qn_get_buffer_raise(args[0], &info, QN_BUFFER_READ);
    // An omitted wbits becomes 0, so a plain call expects a zlib stream, not raw DEFLATE.
    qn_int_t wbits = n_args > 1 ? qn_obj_get_int(args[1]) : 0;
    return common_hal_zlib_decompress((const uint8_t *)info.buf, info.len, wbits);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 2, zlib_decompress);

static const qn_map_elem_t zlib_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_zlib)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_decompress), &zlib_decompress_obj),
};
static QN_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_zlib, zlib_module_globals);
QN_REGISTER_MODULE(QN_QSTR_zlib, qn_module_zlib);
