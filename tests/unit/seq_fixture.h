// Helpers for the list, tuple, range and slice tests.
#pragma once

#include <initializer_list>
#include <string>

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "tests/unit/str_fixture.h"

class SeqTest : public VmTest {};

static inline qn_obj_t int_obj(qn_int_t v) {
    return qn_obj_new_int(v);
}

// A list or tuple of small ints.
static inline qn_obj_t int_list(std::initializer_list<qn_int_t> values) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (qn_int_t v : values) {
        qn_obj_list_append(list, int_obj(v));
    }
    return list;
}

static inline qn_obj_t int_tuple(std::initializer_list<qn_int_t> values) {
    qn_obj_t items[16];
    size_t n = 0;
    for (qn_int_t v : values) {
        items[n++] = int_obj(v);
    }
    return qn_obj_new_tuple(n, items);
}

// Calls a type like a Python program would: range(1, 5), tuple(x), ...
static inline qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
    return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

static inline qn_obj_t binop(qn_binary_op_t op, qn_obj_t a, qn_obj_t b) {
    return qn_binary_op(op, a, b);
}

// The printed form (the types' own print slots, unlike repr_of).
static inline std::string text(qn_obj_t o) {
    return print_to_string(o, PRINT_REPR);
}

// The printed result of fn, or "!" and the exception's type name.
template <typename Fn>
std::string result_of(Fn fn) {
    std::string out;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        out = text(fn());
        nlr_pop();
        return out;
    }
    return std::string("!") + qn_obj_get_type_str((qn_obj_t)nlr.ret_val);
}

static inline qn_obj_t slice_of(qn_obj_t start, qn_obj_t stop, qn_obj_t step) {
    return qn_obj_new_slice(start, stop, step);
}
