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

QN_DEFINE_CONST_OBJ_TYPE(qn_type_ordereddict, QN_QSTR_OrderedDict, QN_TYPE_FLAG_NONE);
