// Stand-ins for functions that other branches provide; removed as they land.
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

void qn_load_super_method(qstr attr, qn_obj_t *dest) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("super"));
}

qn_obj_t qn_builtin___build_class__(size_t n_args, const qn_obj_t *args) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("class"));
}
QN_DEFINE_CONST_FUN_OBJ_VAR(qn_builtin___build_class___obj, 2, qn_builtin___build_class__);

qn_obj_t qn_import_name(qstr name, qn_obj_t fromlist, qn_obj_t level) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("import"));
}

qn_obj_t qn_import_from(qn_obj_t module, qstr name) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("import"));
}

void qn_import_all(qn_obj_t module) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("import"));
}
