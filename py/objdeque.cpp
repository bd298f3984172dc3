// Double-ended queues of bounded length.
//
// The items live in a ring of maxlen + 1 slots: i_get is the oldest item,
// i_put the slot the next append fills, and the ring is empty when the two
// meet.  The spare slot tells a full ring from an empty one.
#include <cstdint>

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Flag bit 0: a full deque refuses another item instead of dropping one.
#define DEQUE_FLAG_CHECK_OVERFLOW (1)

// Implements the bounded queue on top of the ring. The append and appendleft helpers make room in
// a full ring by clearing the item at the opposite end, or raise if the flag asks for that; the
// constructor fills the queue through the same helper as extend, so its input obeys the same
// limit. Methods first find the native record, since self may be an instance of a derived class.
// Slots given up by a pop or a drop are set to null, so the ring stops referring to those objects.
struct qn_obj_deque_t {
    qn_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    qn_int_t flags;
    qn_obj_t *items;
};

// cur is a slot number in the ring, not a distance from the oldest item. The record must fit the
// caller's iterator buffer, where deque_getiter may build it.
struct deque_it_t {
    qn_obj_base_t base;
    qn_obj_deque_t *deque;
    size_t cur;
};
static_assert(sizeof(deque_it_t) <= sizeof(qn_obj_iter_buf_t));

static qn_obj_deque_t *deque_native(qn_obj_t self_in) {
    qn_obj_t native = qn_obj_is_type(self_in, &qn_type_deque) ? self_in : qn_obj_cast_to_native_base(self_in, &qn_type_deque);
    if (native == QN_OBJ_NULL) {
        qn_raise_TypeError(nullptr);
    }
    return (qn_obj_deque_t *)native;
}

// Wraps after the last slot: with alloc 4, slot 3 is followed by 0.
static size_t ring_next(const qn_obj_deque_t *self, size_t pos) {
    return pos + 1 == self->alloc ? 0 : pos + 1;
}

// Zero is tested first because pos is unsigned and would wrap round to a huge value.
static size_t ring_prev(const qn_obj_deque_t *self, size_t pos) {
    return pos == 0 ? self->alloc - 1 : pos - 1;
}

// Once i_put has wrapped below i_get, the slot count makes up the difference: alloc 4, i_get 3 and
// i_put 1 give 1 + 4 - 3 = 2 items, in slots 3 and 0.
static size_t deque_len(const qn_obj_deque_t *self) {
    return self->i_put >= self->i_get ? self->i_put - self->i_get : self->i_put + self->alloc - self->i_get;
}

static void deque_append(qn_obj_deque_t *self, qn_obj_t item) {
    size_t new_put = ring_next(self, self->i_put);
    // Filling the spare slot would make i_put meet i_get and a full ring look empty, so one item
    // must go first.
    if (new_put == self->i_get) {
        // Raising comes before any change, so a refused append leaves the queue as it was.
        if (self->flags & DEQUE_FLAG_CHECK_OVERFLOW) {
            qn_raise_IndexError(QN_ERROR_TEXT("full"));
        }
        self->items[self->i_get] = QN_OBJ_NULL;
        self->i_get = ring_next(self, self->i_get);
    }
    self->items[self->i_put] = item;
    self->i_put = new_put;
}

static void deque_appendleft_item(qn_obj_deque_t *self, qn_obj_t item) {
    size_t new_get = ring_prev(self, self->i_get);
    if (new_get == self->i_put) {
        if (self->flags & DEQUE_FLAG_CHECK_OVERFLOW) {
            qn_raise_IndexError(QN_ERROR_TEXT("full"));
        }
        // i_put lies one past the newest item, so it steps back first and the slot it then names
        // is the one to clear.
        self->i_put = ring_prev(self, self->i_put);
        self->items[self->i_put] = QN_OBJ_NULL;
    }
    self->i_get = new_get;
    self->items[self->i_get] = item;
}

static void deque_extend_from(qn_obj_deque_t *self, qn_obj_t iterable) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    // An error part way through leaves the items appended so far in place.
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        deque_append(self, item);
    }
}

static void deque_check_not_empty(const qn_obj_deque_t *self) {
    if (self->i_get == self->i_put) {
        qn_raise_IndexError(QN_ERROR_TEXT("empty"));
    }
}

static qn_obj_t deque_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 2, 3, false);
    qn_int_t maxlen = qn_obj_get_int(args[1]);
    if (maxlen < 0) {
        qn_raise_ValueError(nullptr);
    }
    // A ring whose size in bytes would not fit a machine word cannot be
    // allocated; say so rather than allocate a wrapped-round size.
    if ((size_t)maxlen >= SIZE_MAX / sizeof(qn_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    qn_obj_deque_t *self = qn_obj_malloc(qn_obj_deque_t, &qn_type_deque);
    self->alloc = (size_t)maxlen + 1;
    self->items = m_new(qn_obj_t, self->alloc);
    // Must be set before the items are loaded, because deque_append reads it. With maxlen 2 and
    // flags 0 the input 1, 2, 3 leaves 2, 3; with bit 0 set the third item raises.
    self->flags = n_args == 3 ? qn_obj_get_int(args[2]) : 0;
    deque_extend_from(self, args[0]);
    return (qn_obj_t)self;
}

static qn_obj_t deque_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_deque_t *self = (qn_obj_deque_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->i_get != self->i_put);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)deque_len(self));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t deque_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // A null value asks for deletion, which is declined; QN_OBJ_SENTINEL asks for a read, and
    // anything else is stored.
    if (value == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    qn_obj_deque_t *self = deque_native(self_in);
    size_t offset = qn_get_index(self->base.type, deque_len(self), index, false);
    // Both terms are below alloc, so one subtraction is enough to wrap: alloc 4, i_get 3 and
    // offset 2 give 5, then slot 1.
    size_t pos = self->i_get + offset;
    if (pos >= self->alloc) {
        pos -= self->alloc;
    }
    if (value == QN_OBJ_SENTINEL) {
        return self->items[pos];
    }
    self->items[pos] = value;
    return qn_const_none;
}

// The iterator walks ring positions from i_get to i_put as they are at each
// step, so a deque changed meanwhile never sends it outside the ring.
static qn_obj_t deque_it_iternext(qn_obj_t self_in) {
    deque_it_t *it = (deque_it_t *)self_in;
    qn_obj_deque_t *deque = it->deque;
    if (it->cur == deque->i_put || it->cur >= deque->alloc) {
        return QN_OBJ_NULL;
    }
    qn_obj_t item = deque->items[it->cur];
    it->cur = ring_next(deque, it->cur);
    return item;
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_deque_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, deque_it_iternext);

static qn_obj_t deque_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    deque_it_t *it = iter_buf != nullptr ? (deque_it_t *)iter_buf : qn_obj_malloc(deque_it_t, &qn_type_deque_it);
    // A caller's buffer comes without a type, so it is set here for both cases.
    it->base.type = &qn_type_deque_it;
    it->deque = (qn_obj_deque_t *)self_in;
    it->cur = it->deque->i_get;
    return (qn_obj_t)it;
}

static qn_obj_t deque_append_method(qn_obj_t self_in, qn_obj_t item) {
    deque_append(deque_native(self_in), item);
    return qn_const_none;
}

static qn_obj_t deque_appendleft(qn_obj_t self_in, qn_obj_t item) {
    deque_appendleft_item(deque_native(self_in), item);
    return qn_const_none;
}

static qn_obj_t deque_extend(qn_obj_t self_in, qn_obj_t iterable) {
    deque_extend_from(deque_native(self_in), iterable);
    return qn_const_none;
}

static qn_obj_t deque_pop(qn_obj_t self_in) {
    qn_obj_deque_t *self = deque_native(self_in);
    deque_check_not_empty(self);
    // The newest item sits just before i_put, so the index moves before the read; popleft reads
    // first because i_get names a live item.
    self->i_put = ring_prev(self, self->i_put);
    qn_obj_t item = self->items[self->i_put];
    self->items[self->i_put] = QN_OBJ_NULL;
    return item;
}

static qn_obj_t deque_popleft(qn_obj_t self_in) {
    qn_obj_deque_t *self = deque_native(self_in);
    deque_check_not_empty(self);
    qn_obj_t item = self->items[self->i_get];
    self->items[self->i_get] = QN_OBJ_NULL;
    self->i_get = ring_next(self, self->i_get);
    return item;
}

static QN_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append_method);
static QN_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);
static QN_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);
static QN_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);
static QN_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static const qn_map_elem_t deque_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_append), &deque_append_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_appendleft), &deque_appendleft_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_extend), &deque_extend_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pop), &deque_pop_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_popleft), &deque_popleft_obj),
};
static QN_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_deque, QN_QSTR_deque, QN_TYPE_FLAG_NONE,
    make_new, deque_make_new,
    unary_op, deque_unary_op,
    subscr, deque_subscr,
    iter, deque_getiter,
    locals_dict, &deque_locals_dict);
