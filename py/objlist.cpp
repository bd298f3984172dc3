// Lists.
//
// A list owns a separate array of alloc slots on the collected heap; the
// slots past len are kept zero so that the collector sees no stale words.
// Comparing, hashing or converting items may run Python code that changes
// the list, so every operation that has called out re-reads len and items
// before it touches the array again.
#include <cstring>

#include "py/gc.h"
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The smallest array a list keeps.
#define LIST_MIN_ALLOC (4)

static qn_obj_t list_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf);

// While a sort runs the list has no array at all, so copies of no items
// must not touch the pointers.
static void copy_items(qn_obj_t *dest, const qn_obj_t *src, size_t n) {
    if (n != 0) {
        memmove(dest, src, n * sizeof(qn_obj_t));
    }
}

// The list record behind a method's self: a list or the native part of a
// subclass instance.
static qn_obj_list_t *list_self_of_subclass(qn_obj_t self_in) {
    qn_obj_t native = qn_obj_cast_to_native_base(self_in, &qn_type_list);
    if (native == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)QN_QSTR_self,
                                (qstr)QN_QSTR_list, (qstr)qn_obj_get_type(self_in)->name);
    }
    return (qn_obj_list_t *)native;
}

static inline qn_obj_list_t *list_self(qn_obj_t self_in) {
    if (qn_obj_is_type(self_in, &qn_type_list)) {
        return (qn_obj_list_t *)self_in;
    }
    return list_self_of_subclass(self_in);
}

// Resizes the array to exactly new_alloc slots, clearing the new ones.
static void list_set_alloc(qn_obj_list_t *self, size_t new_alloc) {
    self->items = m_renew(qn_obj_t, self->items, self->alloc, new_alloc);
    if (new_alloc > self->alloc) {
        memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(qn_obj_t));
    }
    self->alloc = new_alloc;
}

// Makes room for one more item, doubling the array when it is full.
static void list_grow_one(qn_obj_list_t *self) {
    if (self->len >= self->alloc) {
        list_set_alloc(self, self->alloc < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : self->alloc * 2);
    }
}

// Removes the item at i (which must be below len), halving the array when
// fewer than half of more than the minimum slots remain in use.
static qn_obj_t list_remove_at(qn_obj_list_t *self, size_t i) {
    qn_obj_t item = self->items[i];
    self->len--;
    copy_items(self->items + i, self->items + i + 1, self->len - i);
    self->items[self->len] = QN_OBJ_NULL;
    if (self->alloc > LIST_MIN_ALLOC && self->len < self->alloc / 2) {
        list_set_alloc(self, self->alloc / 2);
    }
    return item;
}

// An item index normalised against the length; converting the index may
// run Python code, so the length is checked again afterwards.
static size_t list_index(qn_obj_list_t *self, qn_obj_t index) {
    size_t i = qn_get_index(&qn_type_list, self->len, index, false);
    if (i >= self->len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), (qstr)QN_QSTR_index);
    }
    return i;
}

// A slice normalised against the length the list has once its parts are
// integers: converting them may run Python code that changes the list.
static void list_slice_indices(qn_obj_list_t *self, qn_obj_t slice_in, qn_bound_slice_t *bound) {
    const qn_obj_slice_t *slice = (const qn_obj_slice_t *)slice_in;
    qn_obj_slice_t ints = {{&qn_type_slice}, slice->start, slice->stop, slice->step};
    qn_obj_t *parts[3] = {&ints.start, &ints.stop, &ints.step};
    for (qn_obj_t *part : parts) {
        if (*part != qn_const_none && !qn_obj_is_small_int(*part)) {
            *part = qn_obj_new_int(qn_obj_get_pos(*part));
        }
    }
    qn_obj_slice_indices((qn_obj_t)&ints, (qn_int_t)self->len, bound);
}

qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items) {
    qn_obj_list_t *list = qn_obj_malloc(qn_obj_list_t, &qn_type_list);
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    // Heap blocks come zero-filled, which the unused slots must be.
    list->items = m_new(qn_obj_t, alloc);
    list->alloc = alloc;
    list->len = n;
    if (items != nullptr) {
        copy_items(list->items, items, n);
    }
    return (qn_obj_t)list;
}

static inline void list_append_item(qn_obj_list_t *self, qn_obj_t item) {
    if (QN_UNLIKELY(self->len >= self->alloc)) {
        list_grow_one(self);
    }
    self->items[self->len++] = item;
}

void qn_obj_list_append(qn_obj_t self_in, qn_obj_t item) {
    list_append_item((qn_obj_list_t *)self_in, item);
}

void qn_obj_list_extend(qn_obj_t self_in, qn_obj_t iterable) {
    qn_obj_list_t *self = (qn_obj_list_t *)self_in;
    // The list of a subclass instance extended with that instance is copied
    // as well: iterating it while it grows would never end.
    if (qn_obj_is_type(iterable, &qn_type_list) || qn_obj_cast_to_native_base(iterable, &qn_type_list) == self_in) {
        // The other list may be this one: its length is taken before the
        // array grows and its items after.
        qn_obj_list_t *other = (qn_obj_list_t *)self_in;
        if (qn_obj_is_type(iterable, &qn_type_list)) {
            other = (qn_obj_list_t *)iterable;
        }
        size_t n = other->len;
        if (self->len + n > self->alloc) {
            list_set_alloc(self, self->len + n + LIST_MIN_ALLOC);
        }
        copy_items(self->items + self->len, other->items, n);
        self->len += n;
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_obj_list_append(self_in, item);
    }
}

qn_obj_t qn_obj_list_get(qn_obj_t self_in, size_t index) {
    qn_obj_list_t *self = (qn_obj_list_t *)self_in;
    if (index >= self->len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), (qstr)QN_QSTR_index);
    }
    return self->items[index];
}

void qn_obj_list_set_len(qn_obj_t self_in, size_t len) {
    qn_obj_list_t *self = (qn_obj_list_t *)self_in;
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(qn_obj_t));
        self->len = len;
    }
}

static void list_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_list_t *list = (const qn_obj_list_t *)self_in;
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    qn_print_str(print, "[");
    for (size_t i = 0; i < list->len; ++i) {
        if (i > 0) {
            qn_print_str(print, qn_print_item_separator(print, json));
        }
        qn_obj_print_helper(print, list->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    qn_print_str(print, "]");
}

static qn_obj_t list_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 1, false);
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    if (n_args == 1) {
        qn_obj_list_extend(list, args[0]);
    }
    return list;
}

static qn_obj_t list_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const qn_obj_list_t *list = (const qn_obj_list_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(list->len != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)list->len);
        default:
            return QN_OBJ_NULL;
    }
}

// Repeats the items in place: l *= n.
static void list_repeat_in_place(qn_obj_list_t *self, qn_int_t times) {
    size_t n = qn_seq_repeat_len(self->len, times, sizeof(qn_obj_t));
    if (n == 0) {
        qn_obj_list_set_len((qn_obj_t)self, 0);
        return;
    }
    if (n > self->alloc) {
        list_set_alloc(self, n);
    }
    for (size_t at = self->len; at < n; at += self->len) {
        memcpy(self->items + at, self->items, self->len * sizeof(qn_obj_t));
    }
    self->len = n;
}

static qn_obj_t list_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs) {
    qn_obj_list_t *lhs = (qn_obj_list_t *)lhs_in;
    switch (op) {
        case QN_BINARY_OP_ADD: {
            if (!qn_obj_is_type(rhs, &qn_type_list)) {
                return QN_OBJ_NULL;
            }
            qn_obj_list_t *other = (qn_obj_list_t *)rhs;
            qn_obj_t result = qn_obj_new_list(lhs->len + other->len, nullptr);
            qn_obj_list_t *list = (qn_obj_list_t *)result;
            copy_items(list->items, lhs->items, lhs->len);
            copy_items(list->items + lhs->len, other->items, other->len);
            return result;
        }
        case QN_BINARY_OP_INPLACE_ADD:
            qn_obj_list_extend(lhs_in, rhs);
            return lhs_in;
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_REVERSE_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY: {
            qn_int_t times;
            if (!qn_obj_get_pos_maybe(rhs, &times)) {
                return QN_OBJ_NULL;
            }
            if (op == QN_BINARY_OP_INPLACE_MULTIPLY) {
                list_repeat_in_place(lhs, times);
                return lhs_in;
            }
            size_t n = qn_seq_repeat_len(lhs->len, times, sizeof(qn_obj_t));
            qn_obj_t result = qn_obj_new_list(n, nullptr);
            if (n != 0) {
                qn_seq_multiply(lhs->items, sizeof(qn_obj_t), lhs->len, (size_t)times,
                                ((qn_obj_list_t *)result)->items);
            }
            return result;
        }
        case QN_BINARY_OP_CONTAINS:
            // As iterating would: an equality test may change the list, so
            // its length and array are read again for every item.
            for (size_t i = 0; i < lhs->len; ++i) {
                qn_obj_t item = lhs->items[i];
                if (qn_obj_is_small_int(item) && qn_obj_is_small_int(rhs) ? item == rhs : qn_obj_equal(item, rhs)) {
                    return qn_const_true;
                }
            }
            return qn_const_false;
        case QN_BINARY_OP_EQUAL:
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL:
            if (!qn_obj_is_type(rhs, &qn_type_list)) {
                return op == QN_BINARY_OP_EQUAL ? qn_const_false : QN_OBJ_NULL;
            }
            return qn_obj_new_bool(qn_seq_cmp_objs(op, lhs_in, rhs));
        default:
            return QN_OBJ_NULL;
    }
}

// l[a:b] = value for a list or tuple value; the list grows or shrinks.
static void list_store_slice(qn_obj_list_t *self, const qn_bound_slice_t *bound, qn_obj_t value) {
    if (value == (qn_obj_t)self) {
        // l[a:b] = l: the items are copied out before the array moves.
        value = qn_obj_new_list(self->len, self->items);
    }
    size_t n;
    qn_obj_t *items;
    qn_obj_get_array(value, &n, &items);
    size_t start = (size_t)bound->start, stop = (size_t)bound->stop;
    size_t new_len = self->len - (stop - start) + n;
    if (new_len > self->alloc) {
        list_set_alloc(self, new_len);
    }
    copy_items(self->items + start + n, self->items + stop, self->len - stop);
    copy_items(self->items + start, items, n);
    if (new_len < self->len) {
        memset(self->items + new_len, 0, (self->len - new_len) * sizeof(qn_obj_t));
    }
    self->len = new_len;
}

static qn_obj_t list_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)self_in;
    if (qn_obj_is_type(index, &qn_type_slice)) {
        qn_bound_slice_t bound;
        list_slice_indices(self, index, &bound);
        if (value == QN_OBJ_SENTINEL && bound.step == 1) {
            // The common slice is one run of items.
            size_t n = bound.stop > bound.start ? (size_t)(bound.stop - bound.start) : 0;
            qn_obj_t result = qn_obj_new_list(n, nullptr);
            copy_items(((qn_obj_list_t *)result)->items, self->items + (n != 0 ? bound.start : 0), n);
            return result;
        }
        if (value == QN_OBJ_SENTINEL) {
            size_t n = qn_seq_slice_len(&bound);
            qn_obj_t result = qn_obj_new_list(n, nullptr);
            qn_obj_t *dest = ((qn_obj_list_t *)result)->items;
            for (size_t k = 0; k < n; ++k) {
                dest[k] = self->items[(size_t)(bound.start + (long long)k * bound.step)];
            }
            return result;
        }
        if (value != QN_OBJ_NULL && !qn_obj_is_tuple_compatible(value) && !qn_obj_is_type(value, &qn_type_list)) {
            return QN_OBJ_NULL;
        }
        if (bound.step != 1) {
            qn_raise_msg(&qn_type_NotImplementedError, nullptr);
        }
        if (bound.stop < bound.start) {
            bound.stop = bound.start;
        }
        if (value == QN_OBJ_NULL) {
            list_store_slice(self, &bound, qn_const_empty_tuple);
        } else {
            list_store_slice(self, &bound, value);
        }
        return qn_const_none;
    }
    if (value == QN_OBJ_SENTINEL) {
        return self->items[list_index(self, index)];
    }
    size_t i = list_index(self, index);
    if (value == QN_OBJ_NULL) {
        list_remove_at(self, i);
    } else {
        self->items[i] = value;
    }
    return qn_const_none;
}

static qn_obj_t list_it_iternext(qn_obj_t self_in) {
    qn_obj_polymorph_iter_t *it = (qn_obj_polymorph_iter_t *)self_in;
    const qn_obj_list_t *list = (const qn_obj_list_t *)it->obj;
    if (it->cur < list->len) {
        return list->items[it->cur++];
    }
    return QN_OBJ_NULL;
}

static qn_obj_t list_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return qn_obj_new_polymorph_iter(list_it_iternext, self_in, iter_buf);
}

// Methods.

static qn_obj_t list_append(qn_obj_t self_in, qn_obj_t item) {
    list_append_item(list_self(self_in), item);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append);

static qn_obj_t list_extend(qn_obj_t self_in, qn_obj_t iterable) {
    qn_obj_list_extend((qn_obj_t)list_self(self_in), iterable);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);

static qn_obj_t list_clear(qn_obj_t self_in) {
    qn_obj_list_t *self = list_self(self_in);
    if (self->items == nullptr) {
        // Being sorted: there is nothing to clear.
        return qn_const_none;
    }
    self->len = 0;
    self->items = m_renew(qn_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    self->alloc = LIST_MIN_ALLOC;
    memset(self->items, 0, LIST_MIN_ALLOC * sizeof(qn_obj_t));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static qn_obj_t list_copy(qn_obj_t self_in) {
    qn_obj_list_t *self = list_self(self_in);
    return qn_obj_new_list(self->len, self->items);
}
static QN_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static qn_obj_t list_count(qn_obj_t self_in, qn_obj_t value) {
    return qn_seq_count((qn_obj_t)list_self(self_in), value);
}
static QN_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static qn_obj_t list_index_method(size_t n_args, const qn_obj_t *args) {
    qn_obj_t call_args[4] = {(qn_obj_t)list_self(args[0]), args[1], n_args > 2 ? args[2] : QN_OBJ_NULL,
                             n_args > 3 ? args[3] : QN_OBJ_NULL};
    return qn_seq_index(n_args, call_args);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index_method);

static qn_obj_t list_insert(qn_obj_t self_in, qn_obj_t index, qn_obj_t item) {
    qn_obj_list_t *self = list_self(self_in);
    qn_int_t i = qn_obj_get_pos(index);
    qn_int_t len = (qn_int_t)self->len;
    if (i < 0) {
        i += len;
    }
    i = i < 0 ? 0 : (i > len ? len : i);
    list_grow_one(self);
    copy_items(self->items + i + 1, self->items + i, self->len - (size_t)i);
    self->items[i] = item;
    self->len++;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static qn_obj_t list_pop(size_t n_args, const qn_obj_t *args) {
    qn_obj_list_t *self = list_self(args[0]);
    if (self->len == 0) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("pop from empty %q"), (qstr)QN_QSTR_list);
    }
    size_t i = n_args > 1 ? list_index(self, args[1]) : self->len - 1;
    return list_remove_at(self, i);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

static qn_obj_t list_remove(qn_obj_t self_in, qn_obj_t value) {
    qn_obj_list_t *self = list_self(self_in);
    qn_obj_t call_args[2] = {(qn_obj_t)self, value};
    qn_obj_t index = qn_seq_index(2, call_args);
    // Comparing may have shortened the list.
    list_remove_at(self, list_index(self, index));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);

static qn_obj_t list_reverse(qn_obj_t self_in) {
    qn_obj_list_t *self = list_self(self_in);
    for (size_t a = 0, b = self->len; a + 1 < b; ++a, --b) {
        qn_obj_t swap = self->items[a];
        self->items[a] = self->items[b - 1];
        self->items[b - 1] = swap;
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

// Sorting.
//
// A stable merge sort: runs of up to SORT_RUN items by binary insertion,
// then merges of neighbouring runs, skipped when the runs are already in
// order.  It makes about n log2 n comparisons, fewer than a quicksort, and
// each comparison calls the key function afresh on both items.  A merge
// moves the left run to a scratch array and merges back into the list's
// array; should a comparison raise, the rest of the left run is put back
// into the gap, so the array always holds the same items.

static constexpr size_t SORT_RUN = 12;

// While a sort runs, the list is empty and its array belongs to the sort;
// code run by the comparisons sees an empty list and may change it freely.
// The array is given back when the sort ends, by a raise too.
struct sort_state_t {
    nlr_jump_callback_node_t node;
    qn_obj_list_t *list;
    qn_obj_t *items;
    size_t len;
    size_t alloc;
    // The key function's prepared call, when there is one.
    qn_repeat_call_t key;
    bool has_key;
    bool ascending;
    // The merge in progress: tmp[merge_from .. merge_to) is still to go to
    // merge_dest onwards.
    qn_obj_t *tmp;
    size_t merge_from;
    size_t merge_to;
    qn_obj_t *merge_dest;
};

static void sort_give_back(nlr_jump_callback_node_t *node) {
    sort_state_t *state = (sort_state_t *)node;
    if (state->merge_from < state->merge_to) {
        memcpy(state->merge_dest, state->tmp + state->merge_from,
               (state->merge_to - state->merge_from) * sizeof(qn_obj_t));
    }
    state->list->items = state->items;
    state->list->len = state->len;
    state->list->alloc = state->alloc;
}

// The bytes of an interned string or a str record, or null for anything
// else; read here because every comparison of a string sort needs them.
static inline const uint8_t *sort_text(qn_obj_t o, size_t *len) {
    if (qn_obj_is_qstr(o)) {
        return qstr_data(qn_obj_qstr_value(o), len);
    }
    if (qn_obj_is_type(o, &qn_type_str)) {
        const qn_obj_str_t *str = (const qn_obj_str_t *)o;
        *len = str->len;
        return str->data;
    }
    return nullptr;
}

// What every item of a sort without a key is, found before it starts:
// comparing small ints, floats or texts with each other runs no Python code,
// so such a list cannot change under the sort and each comparison is done in
// place.  Anything else, and every sort with a key, compares as below.
enum sort_kind_t { SORT_ANY, SORT_SMALL_INT, SORT_FLOAT, SORT_TEXT };

static sort_kind_t sort_kind_of(const qn_obj_t *items, size_t n) {
    size_t i = 0, len;
    if (qn_obj_is_small_int(items[0])) {
        while (i < n && qn_obj_is_small_int(items[i])) {
            ++i;
        }
        return i == n ? SORT_SMALL_INT : SORT_ANY;
    }
    if (qn_obj_is_float(items[0])) {
        while (i < n && qn_obj_is_float(items[i])) {
            ++i;
        }
        return i == n ? SORT_FLOAT : SORT_ANY;
    }
    while (i < n && sort_text(items[i], &len) != nullptr) {
        ++i;
    }
    return i == n ? SORT_TEXT : SORT_ANY;
}

static inline bool text_less(const uint8_t *data_a, size_t len_a, const uint8_t *data_b, size_t len_b) {
    // Text compares by its bytes, which for UTF-8 is code point order.
    int order = memcmp(data_a, data_b, len_a < len_b ? len_a : len_b);
    return order < 0 || (order == 0 && len_a < len_b);
}

// a < b for two values that are not both small ints; floats, texts and
// tuples compare here, as their types would.
static bool values_less(qn_obj_t a, qn_obj_t b) {
    if (qn_obj_is_float(a) && qn_obj_is_float(b)) {
        return qn_obj_float_get(a) < qn_obj_float_get(b);
    }
    size_t len_a, len_b;
    const uint8_t *data_a = sort_text(a, &len_a);
    const uint8_t *data_b = data_a != nullptr ? sort_text(b, &len_b) : nullptr;
    if (data_b != nullptr) {
        return text_less(data_a, len_a, data_b, len_b);
    }
    if (qn_obj_is_type(a, &qn_type_tuple) && qn_obj_is_type(b, &qn_type_tuple)) {
        // The first items that are not equal decide, and a prefix is the
        // smaller.  Small ints, floats and texts are compared here; at any
        // other pair the tuples are compared the general way from the start,
        // which repeats only comparisons that run no code.
        const qn_obj_tuple_t *ta = (const qn_obj_tuple_t *)a, *tb = (const qn_obj_tuple_t *)b;
        for (size_t i = 0;; ++i) {
            if (i >= ta->len || i >= tb->len) {
                return ta->len < tb->len;
            }
            qn_obj_t x = ta->items[i], y = tb->items[i];
            if (qn_obj_is_small_int(x) && qn_obj_is_small_int(y)) {
                if (x != y) {
                    return qn_obj_small_int_value(x) < qn_obj_small_int_value(y);
                }
            } else if (qn_obj_is_float(x) && qn_obj_is_float(y)) {
                qn_float_t fx = qn_obj_float_get(x), fy = qn_obj_float_get(y);
                if (!(fx == fy)) {
                    return fx < fy;
                }
            } else if ((data_a = sort_text(x, &len_a)) != nullptr && (data_b = sort_text(y, &len_b)) != nullptr) {
                if (len_a != len_b || memcmp(data_a, data_b, len_a) != 0) {
                    return text_less(data_a, len_a, data_b, len_b);
                }
            } else {
                return qn_seq_cmp_objs(QN_BINARY_OP_LESS, a, b);
            }
        }
    }
    qn_obj_t result = qn_binary_op(QN_BINARY_OP_LESS, a, b);
    return result == qn_const_true || (result != qn_const_false && qn_obj_is_true(result));
}

// a < b for the sort, after the key function.
template <sort_kind_t KIND>
static inline bool sort_less(sort_state_t *state, qn_obj_t a, qn_obj_t b) {
    if constexpr (KIND == SORT_SMALL_INT) {
        return qn_obj_small_int_value(a) < qn_obj_small_int_value(b);
    } else if constexpr (KIND == SORT_FLOAT) {
        return qn_obj_float_get(a) < qn_obj_float_get(b);
    } else if constexpr (KIND == SORT_TEXT) {
        size_t len_a, len_b;
        const uint8_t *data_a = sort_text(a, &len_a);
        const uint8_t *data_b = sort_text(b, &len_b);
        return text_less(data_a, len_a, data_b, len_b);
    } else {
        if (state->has_key) {
            a = qn_repeat_call_run(&state->key, a);
            b = qn_repeat_call_run(&state->key, b);
        }
        if (qn_obj_is_small_int(a) && qn_obj_is_small_int(b)) {
            return qn_obj_small_int_value(a) < qn_obj_small_int_value(b);
        }
        return values_less(a, b);
    }
}

// Whether x goes strictly before y: x < y, or y < x for a reverse sort
// (equal items keep their order either way).
template <sort_kind_t KIND>
static inline bool sort_before(sort_state_t *state, qn_obj_t x, qn_obj_t y) {
    return state->ascending ? sort_less<KIND>(state, x, y) : sort_less<KIND>(state, y, x);
}

template <sort_kind_t KIND>
static void insertion_sort(sort_state_t *state, qn_obj_t *a, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        qn_obj_t x = a[i];
        // The first place whose item x goes before; searching moves nothing,
        // so a raise leaves the items as they were.
        size_t lo = 0, hi = i;
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (sort_before<KIND>(state, x, a[mid])) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        memmove(a + lo + 1, a + lo, (i - lo) * sizeof(qn_obj_t));
        a[lo] = x;
    }
}

template <sort_kind_t KIND>
static void merge_sort(sort_state_t *state, qn_obj_t *a, size_t n) {
    if (n <= SORT_RUN) {
        insertion_sort<KIND>(state, a, n);
        return;
    }
    qn_cstack_check();
    size_t left = n / 2;
    merge_sort<KIND>(state, a, left);
    merge_sort<KIND>(state, a + left, n - left);
    if (!sort_before<KIND>(state, a[left], a[left - 1])) {
        return;
    }
    qn_obj_t *tmp = state->tmp;
    memcpy(tmp, a, left * sizeof(qn_obj_t));
    size_t i = 0, j = left, k = 0;
    state->merge_to = left;
    while (i < left && j < n) {
        state->merge_from = i;
        state->merge_dest = a + k;
        if (sort_before<KIND>(state, a[j], tmp[i])) {
            a[k++] = a[j++];
        } else {
            a[k++] = tmp[i++];
        }
    }
    memcpy(a + k, tmp + i, (left - i) * sizeof(qn_obj_t));
    state->merge_from = state->merge_to = 0;
}

qn_obj_t qn_obj_list_sort(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_key, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_reverse, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
    };
    qn_arg_val_t vals[2];
    qn_arg_parse_all(n_args - 1, args + 1, kwargs, 2, allowed_args, vals);
    qn_obj_list_t *self = list_self(args[0]);
    if (self->len <= 1) {
        return qn_const_none;
    }
    // The scratch holds items while they are merged, so the collector scans it.
    qn_obj_t *tmp = self->len > SORT_RUN ? (qn_obj_t *)m_malloc((self->len / 2) * sizeof(qn_obj_t)) : nullptr;
    sort_state_t state = {{nullptr, nullptr}, self, self->items, self->len, self->alloc, {},
                          vals[0].u_obj != qn_const_none, !vals[1].u_bool, tmp, 0, 0, nullptr};
    if (state.has_key) {
        qn_repeat_call_begin(&state.key, vals[0].u_obj);
    }
    self->items = nullptr;
    self->len = 0;
    self->alloc = 0;
    nlr_push_jump_callback(&state.node, sort_give_back);
    switch (state.has_key ? SORT_ANY : sort_kind_of(state.items, state.len)) {
        case SORT_SMALL_INT:
            merge_sort<SORT_SMALL_INT>(&state, state.items, state.len);
            break;
        case SORT_FLOAT:
            merge_sort<SORT_FLOAT>(&state, state.items, state.len);
            break;
        case SORT_TEXT:
            merge_sort<SORT_TEXT>(&state, state.items, state.len);
            break;
        default:
            merge_sort<SORT_ANY>(&state, state.items, state.len);
            break;
    }
    // Anything that stored into the list meanwhile gave it an array.
    bool modified = self->items != nullptr;
    nlr_pop_jump_callback(true);
    qn_repeat_call_end(&state.key);
    m_free(tmp);
    if (modified) {
        qn_raise_ValueError(QN_ERROR_TEXT("list modified during sort"));
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, qn_obj_list_sort);

static const qn_map_elem_t list_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_append), &list_append_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_clear), &list_clear_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_copy), &list_copy_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_count), &list_count_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_extend), &list_extend_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_index), &list_index_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_insert), &list_insert_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pop), &list_pop_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_remove), &list_remove_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reverse), &list_reverse_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sort), &list_sort_obj),
};
static QN_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_list, QN_QSTR_list, QN_TYPE_FLAG_JSON_PRINTABLE | QN_TYPE_FLAG_STACK_SLICE_OK,
    make_new, list_make_new,
    print, list_print,
    unary_op, list_unary_op,
    binary_op, list_binary_op,
    subscr, list_subscr,
    iter, list_getiter,
    locals_dict, &list_locals_dict);
