// The builtins module.
#include "py/objmodule.h"
#include "py/runtime.h"

static const qn_map_elem_t builtins_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_builtins)),
};
QN_DEFINE_CONST_DICT(qn_module_builtins_globals, builtins_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_builtins, qn_module_builtins_globals);
