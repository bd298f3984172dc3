// Slice objects.
#include "py/objcontainer.h"
#include "py/runtime.h"

QN_DEFINE_CONST_OBJ_TYPE(qn_type_slice, QN_QSTR_slice, QN_TYPE_FLAG_NONE);

qn_obj_t qn_obj_new_slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step) {
    qn_obj_slice_t *o = qn_obj_malloc(qn_obj_slice_t, &qn_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return (qn_obj_t)o;
}
