// The lazy iterators enumerate, filter, map, reversed and zip.  Each holds
// the iterators it draws from and produces one item per step.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/runtime.h"

// enumerate(iterable, start=0): pairs of a running count and an item.
struct enumerate_t {
    qn_obj_base_t base;
    qn_obj_t iter;
    qn_obj_t count;
};

static qn_obj_t enumerate_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_iterable, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_start, QN_ARG_OBJ, {.u_obj = QN_OBJ_NEW_SMALL_INT(0)}},
    };
    qn_arg_val_t vals[2];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_t start = vals[1].u_obj;
    if (!qn_obj_is_int(start) && !qn_obj_is_bool(start)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                qn_obj_get_type_str(start));
    }
    enumerate_t *self = qn_obj_malloc(enumerate_t, type);
    self->iter = qn_getiter(vals[0].u_obj, nullptr);
    self->count = start;
    return (qn_obj_t)self;
}

static qn_obj_t enumerate_iternext(qn_obj_t self_in) {
    enumerate_t *self = (enumerate_t *)self_in;
    qn_obj_t item = qn_iternext(self->iter);
    if (item == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    qn_obj_t pair[2] = {self->count, item};
    self->count = qn_binary_op(QN_BINARY_OP_ADD, self->count, qn_obj_new_small_int(1));
    return qn_obj_new_tuple(2, pair);
}

// filter(function, iterable): the items for which function (or, when it is
// None, the item itself) is true.
struct filter_t {
    qn_obj_base_t base;
    qn_obj_t fun;
    qn_obj_t iter;
};

static qn_obj_t filter_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 2, 2, false);
    filter_t *self = qn_obj_malloc(filter_t, type);
    self->fun = args[0];
    self->iter = qn_getiter(args[1], nullptr);
    return (qn_obj_t)self;
}

static qn_obj_t filter_iternext(qn_obj_t self_in) {
    filter_t *self = (filter_t *)self_in;
    for (;;) {
        qn_obj_t item = qn_iternext(self->iter);
        if (item == QN_OBJ_NULL) {
            return QN_OBJ_NULL;
        }
        qn_obj_t verdict = self->fun == qn_const_none ? item : qn_call_function_1(self->fun, item);
        if (qn_obj_is_true(verdict)) {
            return item;
        }
    }
}

// map(function, iterable, ...) and zip(iterable, ...): one item from each
// source per step, ending with the shortest source.
struct multi_iter_t {
    qn_obj_base_t base;
    qn_obj_t fun;
    size_t n_iters;
    qn_obj_t iters[];
};

static multi_iter_t *multi_iter_new(const qn_obj_type_t *type, qn_obj_t fun, size_t n, const qn_obj_t *sources) {
    multi_iter_t *self = qn_obj_malloc_var(multi_iter_t, qn_obj_t, n, type);
    self->fun = fun;
    self->n_iters = n;
    for (size_t i = 0; i < n; ++i) {
        self->iters[i] = qn_getiter(sources[i], nullptr);
    }
    return self;
}

// Takes one item from every source into items; false when one has ended.
static bool multi_iter_step(multi_iter_t *self, qn_obj_t *items) {
    for (size_t i = 0; i < self->n_iters; ++i) {
        qn_obj_t item = qn_iternext(self->iters[i]);
        if (item == QN_OBJ_NULL) {
            return false;
        }
        items[i] = item;
    }
    return true;
}

static qn_obj_t map_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 2, QN_OBJ_FUN_ARGS_MAX, false);
    return (qn_obj_t)multi_iter_new(type, args[0], n_args - 1, args + 1);
}

static qn_obj_t map_iternext(qn_obj_t self_in) {
    multi_iter_t *self = (multi_iter_t *)self_in;
    // The items are on the heap for a call with many sources: they must
    // stay visible to the collector while the function runs.
    qn_obj_t small[4];
    qn_obj_t *items = self->n_iters <= QN_ARRAY_SIZE(small) ? small : m_new(qn_obj_t, self->n_iters);
    if (!multi_iter_step(self, items)) {
        return QN_OBJ_NULL;
    }
    return qn_call_function_n_kw(self->fun, self->n_iters, 0, items);
}

static qn_obj_t zip_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, QN_OBJ_FUN_ARGS_MAX, false);
    return (qn_obj_t)multi_iter_new(type, QN_OBJ_NULL, n_args, args);
}

static qn_obj_t zip_iternext(qn_obj_t self_in) {
    multi_iter_t *self = (multi_iter_t *)self_in;
    if (self->n_iters == 0) {
        return QN_OBJ_NULL;
    }
    qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)qn_obj_new_tuple(self->n_iters, nullptr);
    if (!multi_iter_step(self, tuple->items)) {
        return QN_OBJ_NULL;
    }
    return (qn_obj_t)tuple;
}

// reversed(seq): the sequence's own __reversed__ when it has one, else its
// items by index from the end.
struct reversed_t {
    qn_obj_base_t base;
    qn_obj_t seq;
    size_t remaining;
};

static qn_obj_t reversed_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    qn_obj_t seq = args[0];
    qn_obj_t dest[2];
    qn_load_method_maybe(seq, QN_QSTR___reversed__, dest);
    if (dest[0] != QN_OBJ_NULL) {
        return qn_call_method_n_kw(0, 0, dest);
    }
    const qn_obj_type_t *seq_type = qn_obj_get_type(seq);
    qn_obj_t len = qn_obj_len_maybe(seq);
    if (len == QN_OBJ_NULL || !QN_OBJ_TYPE_HAS_SLOT(seq_type, subscr) || qn_obj_is_type(seq, &qn_type_dict)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object isn't reversible"), qn_obj_get_type_str(seq));
    }
    reversed_t *self = qn_obj_malloc(reversed_t, type);
    self->seq = seq;
    self->remaining = (size_t)qn_obj_small_int_value(len);
    return (qn_obj_t)self;
}

static qn_obj_t reversed_iternext(qn_obj_t self_in) {
    reversed_t *self = (reversed_t *)self_in;
    if (self->remaining == 0) {
        return QN_OBJ_NULL;
    }
    // A sequence that shrank meanwhile ends the iteration rather than being
    // read past its end.
    qn_int_t len = qn_obj_small_int_value(qn_obj_len(self->seq));
    if ((qn_int_t)self->remaining > len) {
        self->remaining = 0;
        return QN_OBJ_NULL;
    }
    self->remaining--;
    return qn_obj_subscr(self->seq, qn_obj_new_small_int((qn_int_t)self->remaining), QN_OBJ_SENTINEL);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_enumerate, QN_QSTR_enumerate, QN_TYPE_FLAG_ITER_IS_NEXT,
    make_new, enumerate_make_new,
    iternext, enumerate_iternext);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_filter, QN_QSTR_filter, QN_TYPE_FLAG_ITER_IS_NEXT,
    make_new, filter_make_new,
    iternext, filter_iternext);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_map, QN_QSTR_map, QN_TYPE_FLAG_ITER_IS_NEXT,
    make_new, map_make_new,
    iternext, map_iternext);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_zip, QN_QSTR_zip, QN_TYPE_FLAG_ITER_IS_NEXT,
    make_new, zip_make_new,
    iternext, zip_iternext);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_reversed, QN_QSTR_reversed, QN_TYPE_FLAG_ITER_IS_NEXT,
    make_new, reversed_make_new,
    iternext, reversed_iternext);
