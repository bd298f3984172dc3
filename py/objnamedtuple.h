// Named tuples: tuple types whose items are also reached by field name, and
// the collections module that makes them.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"

// The slots a named tuple type has: make_new, print, attr and parent of its
// own, unary_op, binary_op, subscr and iter taken from tuple.
#define QN_NAMEDTUPLE_TYPE_SLOTS (8)

// A named tuple type: a type object with room for its slots (laid out as
// qn_obj_type_t, whose slot array is open-ended), then the field names.
struct qn_obj_namedtuple_type_t {
    qn_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_indexes[12];
    qn_type_slot_t slots[QN_NAMEDTUPLE_TYPE_SLOTS];
    size_t n_fields;
    qstr fields[];
};

// A new named tuple type on the heap (fields null: the caller fills them in).
qn_obj_namedtuple_type_t *qn_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields);
// An instance of a named tuple type; n must be the type's field count.
qn_obj_t qn_obj_new_namedtuple(const qn_obj_namedtuple_type_t *type, size_t n, const qn_obj_t *items);
// collections.namedtuple(name, fields).
extern const qn_obj_fun_builtin_fixed_t qn_namedtuple_obj;

extern const qn_obj_module_t qn_module_collections;
