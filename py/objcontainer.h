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

// The iterator of a range keeps the next item and the bounds; it fits the
// iterator buffer, so a for loop over a range allocates nothing.  The
// interpreter loop steps it in place.
struct qn_range_it_t {
    qn_obj_base_t base;
    qn_int_t cur;
    qn_int_t stop;
    qn_int_t step;
};
extern const qn_obj_type_t qn_type_range_it;
// Takes the next item into *cur; false when the range is exhausted.
static inline bool qn_range_it_step(qn_range_it_t *it, qn_int_t *cur) {
    qn_int_t item = it->cur;
    if (it->step > 0 ? item >= it->stop : item <= it->stop) {
        return false;
    }
    // Step past the last item onto stop itself rather than beyond the
    // machine-int range.
    long long next = (long long)item + it->step;
    it->cur = (it->step > 0 ? next >= it->stop : next <= it->stop) ? it->stop : (qn_int_t)next;
    *cur = item;
    return true;
}

// Dictionaries.
qn_obj_t qn_obj_new_dict(size_t n_args);
void qn_obj_dict_init(qn_obj_dict_t *dict, size_t n_args);
size_t qn_obj_dict_len(qn_obj_t self);
qn_obj_t qn_obj_dict_get(qn_obj_t self, qn_obj_t key);  // null when absent
qn_obj_t qn_obj_dict_store(qn_obj_t self, qn_obj_t key, qn_obj_t value);
qn_obj_t qn_obj_dict_delete(qn_obj_t self, qn_obj_t key);  // KeyError when absent
bool qn_obj_is_dict_or_ordereddict(qn_obj_t o);
void qn_obj_dict_merge(qn_obj_t self, qn_obj_t mapping);
static inline qn_map_t *qn_obj_dict_get_map(qn_obj_t self) { return &((qn_obj_dict_t *)self)->map; }
// The iterator of a dict or of its views.  A loop that unpacks the items at
// once takes them without a tuple: for an items iterator the next entry's
// key and value (1) or the end (0); -1, and nothing done, for the others.
extern const qn_obj_type_t qn_type_dict_it;
int qn_dict_it_next_item(qn_obj_t it, qn_obj_t *key, qn_obj_t *value);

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

// Tuples: true for a tuple or any record built on the tuple's slots (named
// tuples).  The attribute-tuple printer prints "(name=value, ...)" for such
// a record with the given field names; the caller prints the type name.
bool qn_obj_is_tuple_compatible(qn_obj_t o);
void qn_obj_attrtuple_print_helper(const qn_print_t *print, const qstr *fields, const qn_obj_tuple_t *tuple);

// Lists.  Their items are read with qn_obj_get_array.
// The item at index, which must be below the length (else IndexError).
qn_obj_t qn_obj_list_get(qn_obj_t self, size_t index);
// Shortens the list to len items (a longer len changes nothing); the
// dropped slots are cleared.
void qn_obj_list_set_len(qn_obj_t self, size_t len);
// list.sort(*, key=None, reverse=False) with args[0] the list; sorted()
// sorts its new list with it.
qn_obj_t qn_obj_list_sort(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs);
// Appends the items of any iterable.
void qn_obj_list_extend(qn_obj_t self, qn_obj_t iterable);

// Bounded double-ended queues (collections.deque).
extern const qn_obj_type_t qn_type_deque;
