// The builtins module.
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

static qn_obj_t builtin_print(size_t n_args, const qn_obj_t *args) {
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            qn_print_str(&qn_sys_stdout_print, " ");
        }
        qn_obj_print_helper(&qn_sys_stdout_print, args[i], PRINT_STR);
    }
    qn_print_str(&qn_sys_stdout_print, "\n");
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(builtin_print_obj, 0, builtin_print);

static const qn_map_elem_t builtins_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_builtins)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_print), &builtin_print_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_str), &qn_type_str),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_int), &qn_type_int),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_float), &qn_type_float),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_bytes), &qn_type_bytes),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_tuple), &qn_type_tuple),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_list), &qn_type_list),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_range), &qn_type_range),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_slice), &qn_type_slice),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_type), &qn_type_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_object), &qn_type_object),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_super), &qn_type_super),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_property), &qn_type_property),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_staticmethod), &qn_type_staticmethod),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_classmethod), &qn_type_classmethod),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isinstance), &qn_builtin_isinstance_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_issubclass), &qn_builtin_issubclass_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___build_class__), &qn_builtin___build_class___obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_NotImplemented), &qn_const_notimplemented_obj),
#define BUILTIN_EXCEPTION_(name) QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_##name), &qn_type_##name),
    QN_FOR_EACH_EXCEPTION(BUILTIN_EXCEPTION_)
#undef BUILTIN_EXCEPTION_
};
QN_DEFINE_CONST_DICT(qn_module_builtins_globals, builtins_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_builtins, qn_module_builtins_globals);
