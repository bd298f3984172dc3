// Tuples, and the printer of tuples whose items are named fields.
#include <cstring>

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements immutable tuples: a length followed by the items in one block, filled once and then
// only read. The slot functions cast self straight to that record, so a type that copies the slots
// must share its layout, while count and index may be handed a subclass instance and go through
// tuple_self first. New tuples come from qn_obj_new_tuple or its twin that answers null when
// memory runs out, and both return the constant below for a zero length. The address of
// tuple_getiter in a type's iter slot marks the type as tuple-like for addition, comparison and
// conversion.
const qn_obj_tuple_t qn_const_empty_tuple_obj = {{&qn_type_tuple}, 0};

static qn_obj_t tuple_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf);

// Goes by the iter slot and not by the type, so a record type that copied the slot passes. A class
// made by qn_obj_new_type does not pass even with tuple as its base, because its iter slot holds
// qn_obj_instance_getiter; such an instance has to be unwrapped first.
bool qn_obj_is_tuple_compatible(qn_obj_t o) {
    if (!qn_obj_is_obj(o) || o == QN_OBJ_NULL) {
        return false;
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    return QN_OBJ_TYPE_HAS_SLOT(type, iter) && !(type->flags & QN_TYPE_FLAG_ITER_IS_STREAM)
           && QN_OBJ_TYPE_GET_SLOT(type, iter) == tuple_getiter;
}

// The tuple record behind a method's self: a tuple, a record built on the
// tuple's slots (named tuples), or the native part of a subclass instance.
static qn_obj_tuple_t *tuple_self(qn_obj_t self_in) {
    if (qn_obj_is_tuple_compatible(self_in)) {
        return (qn_obj_tuple_t *)self_in;
    }
    // The cast answers null when tuple is not a native base of the object's class, and raises by
    // itself when the native part has not been built yet.
    qn_obj_t native = qn_obj_cast_to_native_base(self_in, &qn_type_tuple);
    if (native == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)QN_QSTR_self,
                                (qstr)QN_QSTR_tuple, (qstr)qn_obj_get_type(self_in)->name);
    }
    return (qn_obj_tuple_t *)native;
}

static void tuple_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)self_in;
    // PRINT_EXC_SUBCLASS is a flag laid over the kind, so it is masked off before the comparison.
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    qn_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < tuple->len; ++i) {
        if (i > 0) {
            qn_print_str(print, qn_print_item_separator(print, json));
        }
        qn_obj_print_helper(print, tuple->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    // (5,) needs its comma to read back as a tuple, since (5) is just 5; the JSON array [5] must
    // not have one.
    if (tuple->len == 1 && !json) {
        qn_print_str(print, ",");
    }
    qn_print_str(print, json ? "]" : ")");
}

// One index serves both arrays, so fields must hold at least tuple->len names in item order. Items
// 1 and 2 under the names x and y come out as (x=1, y=2).
void qn_obj_attrtuple_print_helper(const qn_print_t *print, const qstr *fields, const qn_obj_tuple_t *tuple) {
    qn_print_str(print, "(");
    for (size_t i = 0; i < tuple->len; ++i) {
        if (i > 0) {
            qn_print_str(print, ", ");
        }
        qn_printf(print, "%q=", fields[i]);
        qn_obj_print_helper(print, tuple->items[i], PRINT_REPR);
    }
    qn_print_str(print, ")");
}

static qn_obj_t tuple_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(tuple->len != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)tuple->len);
        case QN_UNARY_OP_HASH: {
            // Each item's hash is mixed in with its position, so that
            // coordinate pairs such as (1, 2) and (2, 1), or all the pairs
            // with one sum, do not share a value (a plain sum would crowd
            // them into one run of table slots).  Unsigned, so that the
            // arithmetic may wrap; the small int keeps the low bits.
            uint32_t hash = (uint32_t)(uintptr_t)&qn_const_empty_tuple_obj;
            for (size_t i = 0; i < tuple->len; ++i) {
                uint32_t item = (uint32_t)qn_obj_small_int_value(qn_obj_hash(tuple->items[i]));
                // The multiplication follows the xor, so an item's bits pass through the rounds of
                // all later items and the order counts. The shift then folds high bits down to
                // where the final mask keeps them.
                hash = (hash ^ item) * 0x01000193u;
                hash ^= hash >> 13;
            }
            // The mask leaves 30 bits, so the result is never negative. The start value is an
            // address, so a hash means something only inside the running program.
            return qn_obj_new_small_int((qn_int_t)(hash & 0x3FFFFFFF));
        }
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t tuple_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs) {
    const qn_obj_tuple_t *lhs = (const qn_obj_tuple_t *)lhs_in;
    switch (op) {
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD: {
            if (!qn_obj_is_tuple_compatible(rhs)) {
                return QN_OBJ_NULL;
            }
            const qn_obj_tuple_t *other = (const qn_obj_tuple_t *)rhs;
            qn_obj_tuple_t *result = (qn_obj_tuple_t *)qn_obj_new_tuple(lhs->len + other->len, nullptr);
            // Two empty operands give the shared constant, and the function leaves before copying
            // anything into it.
            if (lhs->len + other->len == 0) {
                return (qn_obj_t)result;
            }
            memcpy(result->items, lhs->items, lhs->len * sizeof(qn_obj_t));
            memcpy(result->items + lhs->len, other->items, other->len * sizeof(qn_obj_t));
            return (qn_obj_t)result;
        }
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY:
        case QN_BINARY_OP_REVERSE_MULTIPLY: {
            qn_int_t times;
            if (!qn_obj_get_pos_maybe(rhs, &times)) {
                return QN_OBJ_NULL;
            }
            // A tuple of 2 items taken 3 times gives n = 6. When n is 0, from an empty tuple or
            // zero times, the shared constant is returned and nothing is allocated.
            size_t n = qn_seq_repeat_len(lhs->len, times, sizeof(qn_obj_t));
            if (n == 0) {
                return qn_const_empty_tuple;
            }
            qn_obj_tuple_t *result = (qn_obj_tuple_t *)qn_obj_new_tuple(n, nullptr);
            qn_seq_multiply(lhs->items, sizeof(qn_obj_t), lhs->len, (size_t)times, result->items);
            return (qn_obj_t)result;
        }
        case QN_BINARY_OP_EQUAL:
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL:
            if (!qn_obj_is_tuple_compatible(rhs)) {
                return QN_OBJ_NULL;
            }
            return qn_obj_new_bool(qn_seq_cmp_objs(op, lhs_in, rhs));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t tuple_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // The slot serves three requests: the sentinel as value asks for a load, null for a delete,
    // and anything else is an item to store. A tuple cannot change, so only the load goes on.
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    const qn_obj_tuple_t *self = (const qn_obj_tuple_t *)self_in;
    if (qn_obj_is_type(index, &qn_type_slice)) {
        qn_bound_slice_t bound;
        if (!qn_seq_get_fast_slice_indexes(self->len, index, &bound)) {
            qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // For (a, b, c, d)[1:3] the bounds are 1 and 3, so two items are copied, starting at b.
        // The result is a plain tuple even when self is a named record.
        return qn_obj_new_tuple((size_t)(bound.stop - bound.start), self->items + bound.start);
    }
    size_t i = qn_get_index(qn_obj_get_type(self_in), self->len, index, false);
    return self->items[i];
}

// At the end cur stays equal to len, so further calls keep answering null.
static qn_obj_t tuple_it_iternext(qn_obj_t self_in) {
    qn_obj_polymorph_iter_t *it = (qn_obj_polymorph_iter_t *)self_in;
    const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)it->obj;
    if (it->cur < tuple->len) {
        return tuple->items[it->cur++];
    }
    return QN_OBJ_NULL;
}

static qn_obj_t tuple_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return qn_obj_new_polymorph_iter(tuple_it_iternext, self_in, iter_buf);
}

static qn_obj_t tuple_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return qn_const_empty_tuple;
    }
    qn_obj_t iterable = args[0];
    // A tuple cannot change, so the object itself can stand for its copy. A named record takes the
    // next branch instead and comes out as a plain tuple.
    if (qn_obj_is_type(iterable, &qn_type_tuple)) {
        return iterable;
    }
    if (qn_obj_is_tuple_compatible(iterable) || qn_obj_is_type(iterable, &qn_type_list)) {
        size_t len;
        qn_obj_t *items;
        qn_obj_get_array(iterable, &len, &items);
        return qn_obj_new_tuple(len, items);
    }
    // Collected into a growing array first: the length is known only at the
    // end.  The array is reached from this frame, so the collector keeps it.
    size_t alloc = 4, len = 0;
    qn_obj_t *items = m_new(qn_obj_t, alloc);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        // The fifth item finds len and alloc both at 4, so the array grows to 8, then 16, and so
        // on. The old size is passed to m_renew, which is why alloc is doubled only afterwards.
        if (len >= alloc) {
            items = m_renew(qn_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    qn_obj_t result = qn_obj_new_tuple(len, items);
    m_del(qn_obj_t, items, alloc);
    return result;
}

// A method found for a subclass instance receives the instance itself as self, so the tuple record
// is fetched before the items are read.
static qn_obj_t tuple_count(qn_obj_t self_in, qn_obj_t value) {
    return qn_seq_count((qn_obj_t)tuple_self(self_in), value);
}
static QN_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static qn_obj_t tuple_index(size_t n_args, const qn_obj_t *args) {
    // Only self is replaced; the optional start and stop are passed on, with null filling the
    // places the caller left out, and n_args still gives the real count.
    qn_obj_t call_args[4] = {(qn_obj_t)tuple_self(args[0]), args[1], n_args > 2 ? args[2] : QN_OBJ_NULL,
                             n_args > 3 ? args[3] : QN_OBJ_NULL};
    return qn_seq_index(n_args, call_args);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const qn_map_elem_t tuple_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_count), &tuple_count_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_index), &tuple_index_obj),
};
static QN_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

// print, unary_op and iter come first: named tuples copy these slots.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple, QN_QSTR_tuple, QN_TYPE_FLAG_JSON_PRINTABLE | QN_TYPE_FLAG_STACK_SLICE_OK,
    print, tuple_print,
    unary_op, tuple_unary_op,
    iter, tuple_getiter,
    make_new, tuple_make_new,
    binary_op, tuple_binary_op,
    subscr, tuple_subscr,
    locals_dict, &tuple_locals_dict);

// With null items the length is set but no item is written, so the caller must fill the whole
// tuple before anything reads it.
qn_obj_t qn_obj_new_tuple(size_t n, const qn_obj_t *items) {
    if (n == 0) {
        return qn_const_empty_tuple;
    }
    qn_obj_tuple_t *tuple = qn_obj_malloc_var(qn_obj_tuple_t, qn_obj_t, n, &qn_type_tuple);
    tuple->len = n;
    if (items != nullptr) {
        memcpy(tuple->items, items, n * sizeof(qn_obj_t));
    }
    return (qn_obj_t)tuple;
}

qn_obj_t qn_obj_new_tuple_maybe(size_t n, const qn_obj_t *items) {
    if (n == 0) {
        return qn_const_empty_tuple;
    }
    // This allocation is raw memory, so the type has to be set by hand below; a null answer is
    // passed on for the caller to deal with.
    qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)m_malloc_maybe(sizeof(qn_obj_tuple_t) + n * sizeof(qn_obj_t));
    if (tuple == nullptr) {
        return QN_OBJ_NULL;
    }
    tuple->base.type = &qn_type_tuple;
    tuple->len = n;
    if (items != nullptr) {
        memcpy(tuple->items, items, n * sizeof(qn_obj_t));
    }
    return (qn_obj_t)tuple;
}
