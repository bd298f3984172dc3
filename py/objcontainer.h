// The container interfaces other rooms build on: dicts, sets, slices and
// ranges.  Each type's file holds the rest of its behaviour.
#pragma once

#include "py/map.h"
#include "py/obj.h"

extern const qn_obj_type_t qn_type_set;
extern const qn_obj_type_t qn_type_frozenset;
extern const qn_obj_type_t qn_type_slice;
extern const qn_obj_type_t qn_type_range;
extern const qn_obj_type_t qn_type_ordereddict;

// Dictionaries.
qn_obj_t qn_obj_new_dict(size_t n_args);
void qn_obj_dict_init(qn_obj_dict_t *dict, size_t n_args);
size_t qn_obj_dict_len(qn_obj_t self);
qn_obj_t qn_obj_dict_get(qn_obj_t self, qn_obj_t key);  // null when absent
qn_obj_t qn_obj_dict_store(qn_obj_t self, qn_obj_t key, qn_obj_t value);
qn_obj_t qn_obj_dict_delete(qn_obj_t self, qn_obj_t key);  // KeyError when absent
bool qn_obj_is_dict_or_ordereddict(qn_obj_t o);
static inline qn_map_t *qn_obj_dict_get_map(qn_obj_t self) { return &((qn_obj_dict_t *)self)->map; }

// Sets.
qn_obj_t qn_obj_new_set(size_t n_args, const qn_obj_t *items);
void qn_obj_set_store(qn_obj_t self, qn_obj_t item);

// Slices: start, stop and step are object words, None when omitted.
struct qn_obj_slice_t {
    qn_obj_base_t base;
    qn_obj_t start;
    qn_obj_t stop;
    qn_obj_t step;
};
qn_obj_t qn_obj_new_slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step);

// A slice normalised against a sequence length.
struct qn_bound_slice_t {
    qn_int_t start;
    qn_int_t stop;
    qn_int_t step;
};
void qn_obj_slice_indices(qn_obj_t self, qn_int_t length, qn_bound_slice_t *result);

// Bounded double-ended queues (collections.deque).
extern const qn_obj_type_t qn_type_deque;
