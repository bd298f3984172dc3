// The quarn module: const(), which the compiler also folds in constant
// declarations.
#include "py/builtin.h"

static QN_DEFINE_CONST_FUN_OBJ_1(quarn_const_obj, qn_identity);

static const qn_map_elem_t quarn_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_quarn)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_const), &quarn_const_obj),
};
static QN_DEFINE_CONST_DICT(quarn_globals, quarn_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_quarn, quarn_globals);
QN_REGISTER_MODULE(QN_QSTR_quarn, qn_module_quarn);
