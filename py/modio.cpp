// The io and errno modules.
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

static const qn_map_elem_t io_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_io)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_BytesIO), &qn_type_bytesio),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_StringIO), &qn_type_stringio),
};
static QN_DEFINE_CONST_DICT(io_globals, io_globals_table);

QN_REGISTER_EXTENSIBLE_MODULE(QN_QSTR_io, qn_module_io);
QN_DEFINE_CONST_MODULE(qn_module_io, io_globals);

// The errno constants are found by name in the board's error table rather
// than stored in the module table, so that the table stays the one list of
// error numbers.  errorcode maps each number back to its name.
static qn_obj_t errno_getattr(qn_obj_t attr_in) {
    qstr attr = qn_obj_qstr_value(attr_in);
    if (attr == QN_QSTR_errorcode) {
        static const struct {
            const char *name;
            int number;
        } names[] = {
#define QN_ERRNO_NAME(name, number, text) {#name, number},
            QN_FOR_EACH_ERRNO(QN_ERRNO_NAME)
#undef QN_ERRNO_NAME
        };
        qn_obj_t codes = qn_obj_new_dict(QN_ARRAY_SIZE(names));
        for (const auto &entry : names) {
            qn_obj_dict_store(codes, qn_obj_new_small_int(entry.number), QN_OBJ_NEW_QSTR(qstr_from_str(entry.name)));
        }
        return codes;
    }
    qn_int_t value;
    if (!qn_errno_constant_lookup(attr, &value)) {
        qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("'%q' object has no attribute '%q'"),
                          (qstr)QN_QSTR_module, attr);
    }
    return qn_obj_new_small_int(value);
}
static QN_DEFINE_CONST_FUN_OBJ_1(errno_getattr_obj, errno_getattr);

static const qn_map_elem_t errno_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_errno)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___getattr__), &errno_getattr_obj),
};
static QN_DEFINE_CONST_DICT(errno_globals, errno_globals_table);

QN_REGISTER_EXTENSIBLE_MODULE(QN_QSTR_errno, qn_module_errno);
QN_DEFINE_CONST_MODULE(qn_module_errno, errno_globals);
