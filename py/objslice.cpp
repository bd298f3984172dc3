// Slice objects.
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/runtime.h"

// Holds slice objects and turns them into concrete positions. The three parts are stored as given,
// without a check, and are converted only when qn_obj_slice_indices applies the slice to a
// sequence of known length. That function serves both sequence code and the Python-level indices
// method.
qn_obj_t qn_obj_new_slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step) {
    qn_obj_slice_t *o = qn_obj_malloc(qn_obj_slice_t, &qn_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return (qn_obj_t)o;
}

static qn_int_t slice_part(qn_obj_t part, qn_int_t default_value) {
    return part == qn_const_none ? default_value : qn_obj_get_pos(part);
}

// A given bound of a slice with a negative step: counted from the end when
// negative, then kept within [-1, length - 1].
static qn_int_t clamp_backwards(qn_int_t bound, qn_int_t length) {
    if (bound < 0) {
        bound += length;
        return bound < 0 ? -1 : bound;
    }
    return bound >= length ? length - 1 : bound;
}

// A bound of a slice with a positive step: counted from the end when
// negative, then kept within [0, length].
static qn_int_t clamp_forwards(qn_int_t bound, qn_int_t length) {
    if (bound < 0) {
        bound += length;
    }
    return bound < 0 ? 0 : (bound > length ? length : bound);
}

void qn_obj_slice_indices(qn_obj_t self_in, qn_int_t length, qn_bound_slice_t *result) {
    qn_obj_slice_t *self = (qn_obj_slice_t *)self_in;
    qn_int_t step = slice_part(self->step, 1);
    if (step == 0) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_slice);
    }
    // The defaults swap ends with the direction. Start may still end up past stop, as in [4:1],
    // which callers must take as an empty slice.
    if (step > 0) {
        result->start = clamp_forwards(slice_part(self->start, 0), length);
        result->stop = clamp_forwards(slice_part(self->stop, length), length);
    } else {
        // An omitted bound must not go through the clamp: the default stop of -1 would be counted
        // from the end and become length - 1, losing the items. For length 5, [::-1] gives start 4
        // and stop -1.
        result->start = self->start == qn_const_none ? length - 1 : clamp_backwards(qn_obj_get_pos(self->start), length);
        result->stop = self->stop == qn_const_none ? -1 : clamp_backwards(qn_obj_get_pos(self->stop), length);
    }
    result->step = step;
}

static qn_obj_t slice_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (type != &qn_type_slice) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("Cannot subclass slice"));
    }
    qn_arg_check_num(n_args, n_kw, 1, 3, false);
    // As with range, a lone argument is the stop.
    if (n_args == 1) {
        return qn_obj_new_slice(qn_const_none, args[0], qn_const_none);
    }
    return qn_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : qn_const_none);
}

static void slice_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_slice_t *self = (qn_obj_slice_t *)self_in;
    qn_print_str(print, "slice(");
    qn_obj_print_helper(print, self->start, PRINT_REPR);
    qn_print_str(print, ", ");
    qn_obj_print_helper(print, self->stop, PRINT_REPR);
    qn_print_str(print, ", ");
    qn_obj_print_helper(print, self->step, PRINT_REPR);
    qn_print_str(print, ")");
}

// Slices are equal when their three parts are.
static qn_obj_t slice_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    // Only equality with another slice is answered here; slices have no order.
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_type(rhs, &qn_type_slice)) {
        return QN_OBJ_NULL;
    }
    qn_obj_slice_t *a = (qn_obj_slice_t *)lhs;
    qn_obj_slice_t *b = (qn_obj_slice_t *)rhs;
    return qn_obj_new_bool(qn_obj_equal(a->start, b->start) && qn_obj_equal(a->stop, b->stop)
                           && qn_obj_equal(a->step, b->step));
}

static void slice_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        // Slices are read-only.
        return;
    }
    qn_obj_slice_t *self = (qn_obj_slice_t *)self_in;
    if (attr == QN_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == QN_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == QN_QSTR_step) {
        dest[0] = self->step;
    } else {
        // Leaves other names to the lookup in the locals dict, where indices is found.
        dest[1] = QN_OBJ_SENTINEL;
    }
}

static qn_obj_t slice_indices(qn_obj_t self_in, qn_obj_t length_in) {
    qn_int_t length = qn_obj_get_int(length_in);
    // The clamps assume a length of zero or more.
    if (length < 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("length should not be negative"));
    }
    qn_bound_slice_t bound;
    qn_obj_slice_indices(self_in, length, &bound);
    // slice(None, None, -1).indices(5) gives (4, -1, -1), which as arguments to range walks 4 down
    // to 0.
    qn_obj_t items[3] = {qn_obj_new_int(bound.start), qn_obj_new_int(bound.stop), qn_obj_new_int(bound.step)};
    return qn_obj_new_tuple(3, items);
}
static QN_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static const qn_map_elem_t slice_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_indices), &slice_indices_obj),
};
static QN_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_slice, QN_QSTR_slice, QN_TYPE_FLAG_NONE,
    make_new, slice_make_new,
    print, slice_print,
    binary_op, slice_binary_op,
    attr, slice_attr,
    locals_dict, &slice_locals_dict);
