// Helpers for the container tests: building values, calling constructors
// and reading sets in a stable order.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "py/objcontainer.h"
#include "tests/unit/str_fixture.h"

static inline qn_obj_t i(int v) {
    return qn_obj_new_small_int(v);
}

static inline qn_obj_t tuple_of(std::initializer_list<qn_obj_t> items) {
    return qn_obj_new_tuple(items.size(), items.begin());
}

static inline qn_obj_t list_of(std::initializer_list<qn_obj_t> items) {
    return qn_obj_new_list(items.size(), items.begin());
}

// Calls a type with positional arguments followed by keyword pairs.
static inline qn_obj_t construct(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args, size_t n_kw = 0) {
    return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size() - 2 * n_kw, n_kw, args.begin());
}

static inline qn_obj_t binop(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    return qn_binary_op(op, lhs, rhs);
}

// The items an iterable yields, in its own order.  The vector is not seen by
// the collector: use it for items the rooted container itself holds.
static inline std::vector<qn_obj_t> items_of(qn_obj_t iterable) {
    std::vector<qn_obj_t> out;
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(iterable, &buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        out.push_back(item);
    }
    return out;
}

// The small integers a set holds, sorted, as "{1, 2}" (the vector's words
// are small integers, which the collector need not see).
static inline std::string sorted_ints(qn_obj_t iterable) {
    std::vector<int> values;
    for (qn_obj_t item : items_of(iterable)) {
        values.push_back((int)qn_obj_small_int_value(item));
    }
    std::sort(values.begin(), values.end());
    std::string out = "{";
    for (size_t k = 0; k < values.size(); ++k) {
        out += (k ? ", " : "") + std::to_string(values[k]);
    }
    return out + "}";
}

// A dictionary's entries as "k: v" texts in sorted order, for dictionaries
// whose slot order is the hash table's.
static inline std::string sorted_entries(qn_obj_t dict) {
    std::vector<std::string> parts;
    qn_map_t *map = qn_obj_dict_get_map(dict);
    for (size_t k = 0; k < map->alloc; ++k) {
        if (qn_map_slot_is_filled(map, k)) {
            parts.push_back(repr_of(map->table[k].key) + ": " + repr_of(map->table[k].value));
        }
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
        out += (k ? ", " : "") + parts[k];
    }
    return out;
}

// The repr of the argument an exception carries.
static inline std::string exception_arg(qn_obj_t exc) {
    const qn_obj_tuple_t *args = ((const qn_obj_exception_t *)exc)->args;
    return args->len == 0 ? std::string("<none>") : repr_of(args->items[0]);
}
