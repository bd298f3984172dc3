// Ranges and their iterator.
//
// A range holds machine ints, but its length and the items of a long range
// can lie beyond them (range(-2**31, 2**31 - 1) has 2**32 - 1 items), so
// lengths, positions and items are computed in 64 bits.
#include "py/objcontainer.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements range as three machine ints whose items are computed on demand rather than stored.
// The length that range_len works out from them is what truth, len(), hashing, equality,
// containment and indexing rest on. Slicing yields another range, while iteration copies the
// fields into a range_it_t that steps on without looking back at its range. A range is not changed
// once range_make_new or range_subscr has filled it in, and both must leave step nonzero, because
// range_len and the containment test divide by it.
struct range_t {
    qn_obj_base_t base;
    qn_int_t start;
    qn_int_t stop;
    qn_int_t step;
};

static_assert(sizeof(qn_range_it_t) <= sizeof(qn_obj_iter_buf_t));

static long long range_len(const range_t *self) {
    long long start = self->start, stop = self->stop, step = self->step;
    if (step > 0) {
        return stop > start ? (stop - start + step - 1) / step : 0;
    }
    return start > stop ? (start - stop - step - 1) / -step : 0;
}

QN_NORETURN static void raise_overflow() {
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
}

static bool fits_int(long long v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

static qn_obj_t range_it_iternext(qn_obj_t self_in) {
    qn_int_t cur;
    if (!qn_range_it_step((qn_range_it_t *)self_in, &cur)) {
        return QN_OBJ_NULL;
    }
    return qn_obj_new_int(cur);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_range_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, range_it_iternext);

static qn_obj_t range_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 3, false);
    range_t *o = qn_obj_malloc(range_t, &qn_type_range);
    o->start = 0;
    o->step = 1;
    if (n_args == 1) {
        o->stop = qn_obj_get_int(args[0]);
    } else {
        o->start = qn_obj_get_int(args[0]);
        o->stop = qn_obj_get_int(args[1]);
        if (n_args == 3) {
            o->step = qn_obj_get_int(args[2]);
            if (o->step == 0) {
                qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_range);
            }
        }
    }
    return (qn_obj_t)o;
}

static void range_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const range_t *self = (const range_t *)self_in;
    qn_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step == 1) {
        qn_print_str(print, ")");
    } else {
        qn_printf(print, ", %d)", (int)self->step);
    }
}

static qn_obj_t range_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const range_t *self = (const range_t *)self_in;
    long long len = range_len(self);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(len > 0);
        case QN_UNARY_OP_LEN:
            // len() gives a small int; longer ranges cannot say their length.
            if (len > QN_SMALL_INT_MAX) {
                raise_overflow();
            }
            return qn_obj_new_small_int((qn_int_t)len);
        case QN_UNARY_OP_HASH: {
            // Equal ranges hash alike: by length, then first item, then step.
            qn_uint_t hash = (qn_uint_t)len;
            if (len > 0) {
                hash = hash * 1000003u + (qn_uint_t)self->start;
                if (len > 1) {
                    hash = hash * 1000003u + (qn_uint_t)self->step;
                }
            }
            return qn_obj_new_small_int((qn_int_t)hash);
        }
        default:
            return QN_OBJ_NULL;
    }
}

// Ranges are equal when they give the same items.  An integer is looked
// for arithmetically; anything else is compared item by item by the
// runtime's fall-back.
static qn_obj_t range_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    const range_t *lhs = (const range_t *)lhs_in;
    long long len = range_len(lhs);
    qn_int_t value;
    if (op == QN_BINARY_OP_CONTAINS && (qn_obj_is_small_int(rhs_in) || qn_obj_is_type(rhs_in, &qn_type_int))) {
        if (qn_obj_is_small_int(rhs_in)) {
            value = qn_obj_small_int_value(rhs_in);
        } else if (!mpz_as_int_checked(&((qn_obj_int_t *)rhs_in)->mpz, &value)) {
            return qn_const_false;
        }
        long long offset = (long long)value - lhs->start;
        if (offset % lhs->step != 0) {
            return qn_const_false;
        }
        long long pos = offset / lhs->step;
        return qn_obj_new_bool(pos >= 0 && pos < len);
    }
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_type(rhs_in, &qn_type_range)) {
        return QN_OBJ_NULL;
    }
    const range_t *rhs = (const range_t *)rhs_in;
    if (len != range_len(rhs)) {
        return qn_const_false;
    }
    return qn_obj_new_bool(len == 0 || (lhs->start == rhs->start && (len == 1 || lhs->step == rhs->step)));
}

static qn_obj_t range_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    const range_t *self = (const range_t *)self_in;
    long long len = range_len(self);
    if (qn_obj_is_type(index, &qn_type_slice)) {
        // Slice positions are machine ints, which the longest ranges
        // outgrow.
        if (len > INT32_MAX) {
            raise_overflow();
        }
        qn_bound_slice_t bound;
        qn_obj_slice_indices(index, (qn_int_t)len, &bound);
        long long n = (long long)qn_seq_slice_len(&bound);
        long long start = self->start + (long long)bound.start * self->step;
        long long step = (long long)self->step * bound.step;
        long long stop = self->start + (long long)bound.stop * self->step;
        if (n > 0 && !fits_int(stop)) {
            // The same items, stopping one past the last instead.
            stop = start + (n - 1) * step + (step > 0 ? 1 : -1);
        }
        if (n <= 1 && !fits_int(step)) {
            step = step > 0 ? 1 : -1;
            stop = start + n * step;
        }
        if (!fits_int(start) || !fits_int(stop) || !fits_int(step)) {
            raise_overflow();
        }
        range_t *o = qn_obj_malloc(range_t, &qn_type_range);
        o->start = (qn_int_t)start;
        o->stop = (qn_int_t)stop;
        o->step = (qn_int_t)step;
        return (qn_obj_t)o;
    }
    qn_int_t i;
    if (!qn_obj_get_pos_maybe(index, &i)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)QN_QSTR_range,
                                qn_obj_get_type_str(index));
    }
    long long pos = i < 0 ? i + len : i;
    if (pos < 0 || pos >= len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), (qstr)QN_QSTR_index);
    }
    return qn_obj_new_int_from_ll(self->start + pos * self->step);
}

static qn_obj_t range_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    const range_t *self = (const range_t *)self_in;
    qn_range_it_t *it = iter_buf != nullptr ? (qn_range_it_t *)iter_buf : qn_obj_malloc(qn_range_it_t, &qn_type_range_it);
    it->base.type = &qn_type_range_it;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return (qn_obj_t)it;
}

static void range_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    const range_t *self = (const range_t *)self_in;
    if (attr == QN_QSTR_start) {
        dest[0] = qn_obj_new_int(self->start);
    } else if (attr == QN_QSTR_stop) {
        dest[0] = qn_obj_new_int(self->stop);
    } else if (attr == QN_QSTR_step) {
        dest[0] = qn_obj_new_int(self->step);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_range, QN_QSTR_range, QN_TYPE_FLAG_NONE,
    make_new, range_make_new,
    print, range_print,
    unary_op, range_unary_op,
    binary_op, range_binary_op,
    attr, range_attr,
    subscr, range_subscr,
    iter, range_getiter);
