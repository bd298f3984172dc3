// Stand-ins for functions that other branches provide; removed as they land.
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

qn_obj_t qn_import_name(qstr name, qn_obj_t fromlist, qn_obj_t level) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("import"));
}

qn_obj_t qn_import_from(qn_obj_t module, qstr name) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("import"));
}

void qn_import_all(qn_obj_t module) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("import"));
}
