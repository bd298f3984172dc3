// Sets and frozensets.
//
// Hashing or comparing an element can run Python code that changes the set
// being walked, so every walk over a table reads the table and its size
// afresh at each step.
#include <cstring>

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

// Provides set and frozenset over one hash table type, with the same slot functions serving both
// and telling them apart by base.type where it matters. Operators and methods come down to a few
// helpers that add, remove, keep or toggle the items of an iterable in place; the forms that
// return a new set first copy the left one and apply the helper to the copy. Methods find their
// table through set_native, since self may be an instance of a derived class, whereas the slot
// functions cast self directly and so need the native object. Walks over a table go through
// set_next, which the Python-level iterator uses too.
struct qn_obj_set_t {
    qn_obj_base_t base;
    qn_set_t set;
};

struct set_it_t {
    qn_obj_base_t base;
    qn_fun_1_t iternext;
    qn_obj_set_t *set;
    // The slot to look at next, as set_next leaves it; a slot index, not a count of elements seen.
    size_t cur;
};
// set_getiter builds the iterator inside the caller's buffer, so it must not outgrow it.
static_assert(sizeof(set_it_t) <= sizeof(qn_obj_iter_buf_t));

static bool is_set_or_frozenset(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_set) || qn_obj_is_type(o, &qn_type_frozenset);
}

// The set behind o (which may be an instance of a class derived from set or
// frozenset), or null when o is not a set.
static qn_obj_set_t *set_native_maybe(qn_obj_t o) {
    if (is_set_or_frozenset(o)) {
        return (qn_obj_set_t *)o;
    }
    qn_obj_t native = qn_obj_cast_to_native_base(o, &qn_type_set);
    if (native == QN_OBJ_NULL) {
        native = qn_obj_cast_to_native_base(o, &qn_type_frozenset);
    }
    return (qn_obj_set_t *)native;
}

static qn_obj_set_t *set_native(qn_obj_t o) {
    qn_obj_set_t *set = set_native_maybe(o);
    if (set == nullptr) {
        qn_raise_TypeError(nullptr);
    }
    return set;
}

// The next live element at or after *cur, or null at the end.
static qn_obj_t set_next(qn_set_t *set, size_t *cur) {
    for (size_t i = *cur; i < set->alloc; ++i) {
        if (qn_set_slot_is_filled(set, i)) {
            *cur = i + 1;
            return set->table[i];
        }
    }
    *cur = set->alloc;
    return QN_OBJ_NULL;
}

static qn_obj_set_t *set_new(const qn_obj_type_t *type, size_t n) {
    qn_obj_set_t *o = qn_obj_malloc(qn_obj_set_t, type);
    qn_set_init(&o->set, n);
    return o;
}

static qn_obj_set_t *set_copy(qn_obj_set_t *self, const qn_obj_type_t *type) {
    qn_obj_set_t *copy = qn_obj_malloc(qn_obj_set_t, type);
    copy->set.alloc = self->set.alloc;
    copy->set.used = self->set.used;
    if (self->set.alloc != 0) {
        copy->set.table = m_new(qn_obj_t, self->set.alloc);
        memcpy(copy->set.table, self->set.table, self->set.alloc * sizeof(qn_obj_t));
    }
    return copy;
}

static bool set_contains(qn_obj_set_t *self, qn_obj_t item) {
    return qn_set_lookup(&self->set, item, QN_MAP_LOOKUP) != QN_OBJ_NULL;
}

static void set_add_all(qn_obj_set_t *self, qn_obj_t iterable) {
    if ((qn_obj_t)self == iterable) {
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_set_lookup(&self->set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

static void set_remove_all(qn_obj_set_t *self, qn_obj_t iterable) {
    if ((qn_obj_t)self == iterable) {
        qn_set_clear(&self->set);
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_set_lookup(&self->set, item, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// Replaces self's elements with those also found in the iterable.
static void set_keep_common(qn_obj_set_t *self, qn_obj_t iterable) {
    if ((qn_obj_t)self == iterable) {
        return;
    }
    qn_obj_set_t *common = set_new(&qn_type_set, 0);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        if (set_contains(self, item)) {
            qn_set_lookup(&common->set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    self->set = common->set;
}

static void set_toggle_all(qn_obj_set_t *self, qn_obj_t iterable) {
    if ((qn_obj_t)self == iterable) {
        qn_set_clear(&self->set);
        return;
    }
    // Each distinct element of the iterable counts once, so they are
    // gathered first.
    qn_obj_set_t *other = set_new(&qn_type_set, 0);
    set_add_all(other, iterable);
    size_t cur = 0;
    for (qn_obj_t item; (item = set_next(&other->set, &cur)) != QN_OBJ_NULL;) {
        qn_set_lookup(&self->set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
}

// Every element of self is in other (a set).
static bool set_is_subset(qn_obj_set_t *self, qn_obj_set_t *other) {
    if (self->set.used > other->set.used) {
        return false;
    }
    size_t cur = 0;
    for (qn_obj_t item; (item = set_next(&self->set, &cur)) != QN_OBJ_NULL;) {
        if (!set_contains(other, item)) {
            return false;
        }
    }
    return true;
}

// The argument of issubset and friends as a set: itself when it is one.
static qn_obj_set_t *set_of(qn_obj_t iterable) {
    qn_obj_set_t *set = set_native_maybe(iterable);
    if (set == nullptr) {
        set = set_new(&qn_type_set, 0);
        set_add_all(set, iterable);
    }
    return set;
}

static void set_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_set_t *self = (qn_obj_set_t *)self_in;
    bool frozen = self->base.type == &qn_type_frozenset;
    if (self->set.used == 0) {
        qn_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    qn_print_str(print, frozen ? "frozenset({" : "{");
    bool first = true;
    size_t cur = 0;
    for (qn_obj_t item; (item = set_next(&self->set, &cur)) != QN_OBJ_NULL;) {
        if (!first) {
            qn_print_str(print, ", ");
        }
        first = false;
        qn_obj_print_helper(print, item, PRINT_REPR);
    }
    qn_print_str(print, frozen ? "})" : "}");
}

static qn_obj_t set_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 1, false);
    const qn_obj_type_t *native_type = type == &qn_type_frozenset ? &qn_type_frozenset : &qn_type_set;
    if (n_args == 1 && native_type == &qn_type_frozenset && qn_obj_is_type(args[0], &qn_type_frozenset)) {
        return args[0];
    }
    qn_obj_set_t *set = set_new(native_type, 0);
    if (n_args == 1) {
        set_add_all(set, args[0]);
    }
    return (qn_obj_t)set;
}

static qn_obj_t set_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_set_t *self = (qn_obj_set_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->set.used != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)self->set.used);
        case QN_UNARY_OP_HASH: {
            if (self->base.type != &qn_type_frozenset) {
                return QN_OBJ_NULL;
            }
            qn_uint_t hash = (qn_uint_t)&qn_type_frozenset;
            size_t cur = 0;
            for (qn_obj_t item; (item = set_next(&self->set, &cur)) != QN_OBJ_NULL;) {
                hash += (qn_uint_t)qn_obj_small_int_value(qn_obj_hash(item));
            }
            return qn_obj_new_small_int((qn_int_t)hash);
        }
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t set_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_obj_set_t *lhs = (qn_obj_set_t *)lhs_in;
    if (op == QN_BINARY_OP_CONTAINS) {
        return qn_obj_new_bool(set_contains(lhs, rhs_in));
    }
    qn_obj_set_t *rhs = set_native_maybe(rhs_in);
    if (rhs == nullptr) {
        return QN_OBJ_NULL;
    }
    bool frozen = lhs->base.type == &qn_type_frozenset;
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        // A frozenset is never changed: the plain operator builds a new one.
        if (frozen) {
            return QN_OBJ_NULL;
        }
        switch (op) {
            case QN_BINARY_OP_INPLACE_OR:
                set_add_all(lhs, (qn_obj_t)rhs);
                return lhs_in;
            case QN_BINARY_OP_INPLACE_AND:
                set_keep_common(lhs, (qn_obj_t)rhs);
                return lhs_in;
            case QN_BINARY_OP_INPLACE_SUBTRACT:
                set_remove_all(lhs, (qn_obj_t)rhs);
                return lhs_in;
            case QN_BINARY_OP_INPLACE_XOR:
                set_toggle_all(lhs, (qn_obj_t)rhs);
                return lhs_in;
            default:
                return QN_OBJ_NULL;
        }
    }
    switch (op) {
        case QN_BINARY_OP_OR:
        case QN_BINARY_OP_AND:
        case QN_BINARY_OP_SUBTRACT:
        case QN_BINARY_OP_XOR: {
            qn_obj_set_t *result = set_copy(lhs, lhs->base.type);
            switch (op) {
                case QN_BINARY_OP_OR:
                    set_add_all(result, (qn_obj_t)rhs);
                    break;
                case QN_BINARY_OP_AND:
                    set_keep_common(result, (qn_obj_t)rhs);
                    break;
                case QN_BINARY_OP_SUBTRACT:
                    set_remove_all(result, (qn_obj_t)rhs);
                    break;
                default:
                    set_toggle_all(result, (qn_obj_t)rhs);
                    break;
            }
            return (qn_obj_t)result;
        }
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(lhs->set.used == rhs->set.used && set_is_subset(lhs, rhs));
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(set_is_subset(lhs, rhs));
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(lhs->set.used < rhs->set.used && set_is_subset(lhs, rhs));
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(set_is_subset(rhs, lhs));
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(rhs->set.used < lhs->set.used && set_is_subset(rhs, lhs));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t set_it_iternext(qn_obj_t self_in) {
    set_it_t *it = (set_it_t *)self_in;
    return set_next(&it->set->set, &it->cur);
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_set_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, set_it_iternext);

static qn_obj_t set_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    // A caller's buffer spares the allocation, but the iterator then lasts only as long as that
    // buffer. Its type must be set here, since the buffer arrives without one.
    set_it_t *it = iter_buf != nullptr ? (set_it_t *)iter_buf : qn_obj_malloc(set_it_t, &qn_type_set_it);
    it->base.type = &qn_type_set_it;
    it->iternext = set_it_iternext;
    // The iterator refers to the set and not to a copy, so changes made during a walk are visible
    // to it.
    it->set = (qn_obj_set_t *)self_in;
    it->cur = 0;
    return (qn_obj_t)it;
}

// Methods.  Those that change the set are only in set's table.

static qn_obj_t set_add(qn_obj_t self_in, qn_obj_t item) {
    qn_set_lookup(&set_native(self_in)->set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return qn_const_none;
}

static qn_obj_t set_clear(qn_obj_t self_in) {
    qn_set_clear(&set_native(self_in)->set);
    return qn_const_none;
}

static qn_obj_t set_copy_method(qn_obj_t self_in) {
    qn_obj_set_t *self = set_native(self_in);
    // The type is that of the native set, so copying an instance of a derived class gives a plain
    // set or frozenset.
    return (qn_obj_t)set_copy(self, self->base.type);
}

static qn_obj_t set_discard(qn_obj_t self_in, qn_obj_t item) {
    // The lookup's result is ignored, so a missing item is no error; set_remove differs only in
    // that.
    qn_set_lookup(&set_native(self_in)->set, item, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    return qn_const_none;
}

static qn_obj_t set_remove(qn_obj_t self_in, qn_obj_t item) {
    // The lookup returns the element it removed, or null if none was there, and the KeyError then
    // carries the item asked for.
    if (qn_set_lookup(&set_native(self_in)->set, item, QN_MAP_LOOKUP_REMOVE_IF_FOUND) == QN_OBJ_NULL) {
        qn_raise_type_arg(&qn_type_KeyError, item);
    }
    return qn_const_none;
}

static qn_obj_t set_pop(qn_obj_t self_in) {
    qn_obj_t item = qn_set_remove_first(&set_native(self_in)->set);
    if (item == QN_OBJ_NULL) {
        qn_raise_msg_varg(&qn_type_KeyError, QN_ERROR_TEXT("pop from empty %q"), (qstr)QN_QSTR_set);
    }
    return item;
}

static qn_obj_t set_update(size_t n_args, const qn_obj_t *args) {
    // args[0] is self, which the minimum of one argument in the function object guarantees; the
    // iterables follow. With none given, the set stays as it is.
    qn_obj_set_t *self = set_native(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_add_all(self, args[i]);
    }
    return qn_const_none;
}

static qn_obj_t set_union(size_t n_args, const qn_obj_t *args) {
    qn_obj_set_t *self = set_native(args[0]);
    // Works on a copy, so self is unchanged and a frozenset can use this too. With no further
    // arguments the result is simply that copy.
    qn_obj_set_t *result = set_copy(self, self->base.type);
    for (size_t i = 1; i < n_args; ++i) {
        set_add_all(result, args[i]);
    }
    return (qn_obj_t)result;
}

static qn_obj_t set_intersection_update(size_t n_args, const qn_obj_t *args) {
    qn_obj_set_t *self = set_native(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        // Arguments narrow the set one after the other, so what is left at the end was in every
        // one of them.
        set_keep_common(self, args[i]);
    }
    return qn_const_none;
}

static qn_obj_t set_intersection(size_t n_args, const qn_obj_t *args) {
    qn_obj_set_t *self = set_native(args[0]);
    qn_obj_set_t *result = set_copy(self, self->base.type);
    for (size_t i = 1; i < n_args; ++i) {
        // When self is also an argument, the result is passed in its place so that the helper's
        // identity shortcut applies. It is right to leave the result alone, because by then it
        // holds nothing that self lacks.
        set_keep_common(result, args[i] == (qn_obj_t)self ? (qn_obj_t)result : args[i]);
    }
    return (qn_obj_t)result;
}

static qn_obj_t set_difference_update(size_t n_args, const qn_obj_t *args) {
    qn_obj_set_t *self = set_native(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_remove_all(self, args[i]);
    }
    return qn_const_none;
}

static qn_obj_t set_difference(size_t n_args, const qn_obj_t *args) {
    qn_obj_set_t *self = set_native(args[0]);
    qn_obj_set_t *result = set_copy(self, self->base.type);
    for (size_t i = 1; i < n_args; ++i) {
        // When self is also an argument, passing the result in its place makes set_remove_all
        // clear it at once: nothing remains after taking self away.
        set_remove_all(result, args[i] == (qn_obj_t)self ? (qn_obj_t)result : args[i]);
    }
    return (qn_obj_t)result;
}

static qn_obj_t set_symmetric_difference_update(qn_obj_t self_in, qn_obj_t other) {
    set_toggle_all(set_native(self_in), other);
    return qn_const_none;
}

static qn_obj_t set_symmetric_difference(qn_obj_t self_in, qn_obj_t other) {
    qn_obj_set_t *self = set_native(self_in);
    qn_obj_set_t *result = set_copy(self, self->base.type);
    // The copy still equals self here, so standing in for self makes the helper clear it, which is
    // the right answer.
    set_toggle_all(result, other == (qn_obj_t)self ? (qn_obj_t)result : other);
    return (qn_obj_t)result;
}

static qn_obj_t set_isdisjoint(qn_obj_t self_in, qn_obj_t other) {
    qn_obj_set_t *self = set_native(self_in);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(other, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        // One shared element settles it, so the rest of the iterable is not read. An empty
        // iterable shares nothing and gives True.
        if (set_contains(self, item)) {
            return qn_const_false;
        }
    }
    return qn_const_true;
}

static qn_obj_t set_issubset(qn_obj_t self_in, qn_obj_t other) {
    return qn_obj_new_bool(set_is_subset(set_native(self_in), set_of(other)));
}

static qn_obj_t set_issuperset(qn_obj_t self_in, qn_obj_t other) {
    // An iterable that is not a set is gathered whole before the test, so it must be finite.
    return qn_obj_new_bool(set_is_subset(set_of(other), set_native(self_in)));
}

static QN_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
static QN_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
static QN_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy_method);
static QN_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_obj, 1, set_intersection);
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_update_obj, 1, set_intersection_update);
static QN_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
static QN_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
static QN_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
static QN_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
static QN_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
static QN_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
static QN_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// Methods that leave self unchanged, shared by both method tables; one that changes self must not
// be added here, or frozensets would gain it.
#define FROZENSET_METHODS \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_copy), &set_copy_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_difference), &set_difference_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_intersection), &set_intersection_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isdisjoint), &set_isdisjoint_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_issubset), &set_issubset_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_issuperset), &set_issuperset_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_symmetric_difference), &set_symmetric_difference_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_union), &set_union_obj)

static const qn_map_elem_t set_locals_dict_table[] = {
    FROZENSET_METHODS,
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_add), &set_add_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_clear), &set_clear_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_difference_update), &set_difference_update_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_discard), &set_discard_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_intersection_update), &set_intersection_update_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pop), &set_pop_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_remove), &set_remove_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_symmetric_difference_update), &set_symmetric_difference_update_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_update), &set_update_obj),
};
static QN_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

static const qn_map_elem_t frozenset_locals_dict_table[] = {
    FROZENSET_METHODS,
};
static QN_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// Equality accepts any right operand so that a set and a frozenset compare.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_set, QN_QSTR_set, QN_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &set_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_frozenset, QN_QSTR_frozenset, QN_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &frozenset_locals_dict);

qn_obj_t qn_obj_new_set(size_t n_args, const qn_obj_t *items) {
    // n_args sizes the table for the case where the items all differ; duplicates are stored once.
    qn_obj_set_t *o = set_new(&qn_type_set, n_args);
    for (size_t i = 0; i < n_args; ++i) {
        qn_set_lookup(&o->set, items[i], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return (qn_obj_t)o;
}

void qn_obj_set_store(qn_obj_t self, qn_obj_t item) {
    // The cast is unchecked: self must be a native set object, not an instance of a derived class.
    qn_set_lookup(&((qn_obj_set_t *)self)->set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
