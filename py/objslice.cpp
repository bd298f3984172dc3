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

static qn_int_t slice_part(qn_obj_t part, qn_int_t default_value) {
    return part == qn_const_none ? default_value : qn_obj_get_int(part);
}

void qn_obj_slice_indices(qn_obj_t self_in, qn_int_t length, qn_bound_slice_t *result) {
    qn_obj_slice_t *self = (qn_obj_slice_t *)self_in;
    qn_int_t step = slice_part(self->step, 1);
    if (step == 0) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_slice);
    }
    qn_int_t start, stop;
    if (step > 0) {
        start = slice_part(self->start, 0);
        stop = slice_part(self->stop, length);
        if (start < 0) {
            start += length;
        }
        if (stop < 0) {
            stop += length;
        }
        start = start < 0 ? 0 : (start > length ? length : start);
        stop = stop < 0 ? 0 : (stop > length ? length : stop);
    } else {
        start = slice_part(self->start, length - 1);
        stop = slice_part(self->stop, -1);
        if (self->start != qn_const_none) {
            if (start < 0) {
                start += length;
                if (start < 0) {
                    start = -1;
                }
            } else if (start >= length) {
                start = length - 1;
            }
        }
        if (self->stop != qn_const_none) {
            if (stop < 0) {
                stop += length;
                if (stop < 0) {
                    stop = -1;
                }
            } else if (stop >= length) {
                stop = length - 1;
            }
        }
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}
