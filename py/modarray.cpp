// The array module: the array type under its module name.
#include "py/objarray.h"

static const qn_map_elem_t array_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_array)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_array), &qn_type_array),
};
static QN_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_array, array_module_globals);
QN_REGISTER_EXTENSIBLE_MODULE(QN_QSTR_array, qn_module_array);
