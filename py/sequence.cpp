// Helpers shared by the sequence types.
#include "py/sequence.h"

#include <cstring>

#include "py/runtime.h"

size_t qn_seq_repeat_len(size_t len, qn_int_t times, size_t item_size) {
    if (times <= 0 || len == 0) {
        return 0;
    }
    // Multiplied in 64 bits, so a product past 32 bits reaches the check below instead of
    // wrapping. With 4-byte items, 536870911 of them make 2147483644 bytes and pass; one more
    // makes 2147483648 and raises.
    unsigned long long total = (unsigned long long)len * (unsigned long long)times;
    if (total * item_size >= (unsigned long long)INT32_MAX) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
    }
    return (size_t)total;
}

// The caller provides room for times * len items at dest, which must not overlap items because
// each copy is a memcpy. Nothing is written when times is 0.
void qn_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t bytes = item_size * len;
    for (size_t i = 0; i < times; ++i) {
        memcpy((uint8_t *)dest + i * bytes, items, bytes);
    }
}

bool qn_seq_get_fast_slice_indexes(size_t len, qn_obj_t slice, qn_bound_slice_t *indexes) {
    qn_obj_slice_indices(slice, (qn_int_t)len, indexes);
    // The indexes stay filled in for a caller that goes on to handle the stepped slice, but stop
    // may then lie below start.
    if (indexes->step != 1) {
        return false;
    }
    // Bounds of 3 and 1 become 3 and 3: an empty slice at 3, so that stop - start is 0 and not
    // negative.
    if (indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    return true;
}

size_t qn_seq_slice_len(const qn_bound_slice_t *indexes) {
    // Computed wide: a step near the machine-int limits must not wrap.
    long long start = indexes->start, stop = indexes->stop, step = indexes->step;
    // Both branches divide rounding up, and step must not be 0. From 0 to 5 by 2 gives (5 + 1) / 2
    // = 3 items; from 4 down to -1 by -2 gives (5 + 1) / 2 = 3.
    if (step > 0) {
        return stop > start ? (size_t)((stop - start + step - 1) / step) : 0;
    }
    return start > stop ? (size_t)((start - stop - step - 1) / -step) : 0;
}

// The first unequal pair of items decides the result; when one sequence runs out first, the
// lengths do.
bool qn_seq_cmp_objs(qn_binary_op_t op, qn_obj_t seq1, qn_obj_t seq2) {
    size_t len1, len2;
    qn_obj_t *items1, *items2;
    qn_obj_get_array(seq1, &len1, &items1);
    qn_obj_get_array(seq2, &len2, &items2);
    // Different lengths settle equality only; an ordering still depends on the items.
    if (op == QN_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // Tuples cannot change while their items are compared; a list may, so
    // its array is fetched again for every item.
    bool fixed = qn_obj_is_type(seq1, &qn_type_tuple) && qn_obj_is_type(seq2, &qn_type_tuple);
    for (size_t i = 0;; ++i) {
        if (!fixed) {
            qn_obj_get_array(seq1, &len1, &items1);
            qn_obj_get_array(seq2, &len2, &items2);
        }
        if (i >= len1 || i >= len2) {
            break;
        }
        qn_obj_t a = items1[i], b = items2[i];
        if (qn_obj_is_small_int(a) && qn_obj_is_small_int(b)) {
            // One-word integers compare without running any code.
            if (a == b) {
                continue;
            }
            qn_int_t x = qn_obj_small_int_value(a), y = qn_obj_small_int_value(b);
            // The values differ here, so the strict comparison also answers LESS_EQUAL and
            // MORE_EQUAL.
            switch (op) {
                case QN_BINARY_OP_EQUAL:
                    return false;
                case QN_BINARY_OP_LESS:
                case QN_BINARY_OP_LESS_EQUAL:
                    return x < y;
                case QN_BINARY_OP_MORE:
                case QN_BINARY_OP_MORE_EQUAL:
                    return x > y;
                default:
                    break;
            }
        }
        if (!qn_obj_equal(a, b)) {
            if (op == QN_BINARY_OP_EQUAL) {
                return false;
            }
            // The operator may return an object that is not a bool, hence the truth test.
            return qn_obj_is_true(qn_binary_op(op, a, b));
        }
    }
    // All shared positions were equal, so (1, 2) is less than (1, 2, 3) because 2 < 3.
    switch (op) {
        case QN_BINARY_OP_EQUAL:
            return len1 == len2;
        case QN_BINARY_OP_LESS:
            return len1 < len2;
        case QN_BINARY_OP_LESS_EQUAL:
            return len1 <= len2;
        case QN_BINARY_OP_MORE:
            return len1 > len2;
        default:
            return len1 >= len2;
    }
}

qn_obj_t qn_seq_index(size_t n_args, const qn_obj_t *args) {
    const qn_obj_type_t *type = qn_obj_get_type(args[0]);
    size_t len;
    qn_obj_t *items;
    qn_obj_get_array(args[0], &len, &items);
    size_t start = 0, stop = len;
    if (n_args >= 3) {
        start = qn_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = qn_get_index(type, len, args[3], true);
        }
    }
    for (size_t i = start; i < stop; ++i) {
        // The comparison may have shrunk the list, so array and length are read again before each
        // access; running past the new end counts as not found.
        qn_obj_get_array(args[0], &len, &items);
        if (i >= len) {
            break;
        }
        if (qn_obj_equal(items[i], args[1])) {
            return qn_obj_new_small_int((qn_int_t)i);
        }
    }
    qn_raise_ValueError(QN_ERROR_TEXT("object not in sequence"));
}

qn_obj_t qn_seq_count(qn_obj_t seq, qn_obj_t value) {
    size_t n = 0;
    size_t len;
    qn_obj_t *items;
    // The length is read on each pass, so items appended by a comparison are visited too.
    for (size_t i = 0;; ++i) {
        qn_obj_get_array(seq, &len, &items);
        if (i >= len) {
            break;
        }
        if (qn_obj_equal(items[i], value)) {
            ++n;
        }
    }
    return qn_obj_new_small_int((qn_int_t)n);
}

static qn_obj_t polymorph_iter_next(qn_obj_t self_in) {
    qn_obj_polymorph_iter_t *self = (qn_obj_polymorph_iter_t *)self_in;
    return self->iternext(self_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_polymorph_iter, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, polymorph_iter_next);

qn_obj_t qn_obj_new_polymorph_iter(qn_fun_1_t iternext, qn_obj_t obj, qn_obj_iter_buf_t *iter_buf) {
    qn_obj_polymorph_iter_t *it = iter_buf != nullptr ? (qn_obj_polymorph_iter_t *)iter_buf
                                                      : qn_obj_malloc(qn_obj_polymorph_iter_t, &qn_type_polymorph_iter);
    // A caller's buffer carries no type yet, so it is set here for both cases.
    it->base.type = &qn_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = 0;
    return (qn_obj_t)it;
}
