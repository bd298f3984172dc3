// Helpers shared by the sequence types (list, tuple, range, str): repetition
// sizes, contiguous slices, item-array comparison, index and count, and the
// iterator that list and tuple build in a caller's iterator buffer.
#pragma once

#include "py/objcontainer.h"

// The item count of len items repeated times times: 0 when times is not
// positive; OverflowError "small int overflow" when the result, at
// item_size bytes an item, would not fit the address space.
size_t qn_seq_repeat_len(size_t len, qn_int_t times, size_t item_size);

// Fills dest with times copies of the len items of item_size bytes at items.
void qn_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// Normalises slice against len; true when its step is 1.  The stop of a
// contiguous slice is never below its start.
bool qn_seq_get_fast_slice_indexes(size_t len, qn_obj_t slice, qn_bound_slice_t *indexes);

// The number of items a normalised slice selects.
size_t qn_seq_slice_len(const qn_bound_slice_t *indexes);

// Compares two lists or tuples with a comparison operator (LESS, MORE,
// LESS_EQUAL, MORE_EQUAL, EQUAL).  Items are read afresh at every step,
// because comparing them may run code that changes a list.
bool qn_seq_cmp_objs(qn_binary_op_t op, qn_obj_t seq1, qn_obj_t seq2);

// seq.index(value[, start[, end]]) and seq.count(value): args[0] is the
// list or tuple.
qn_obj_t qn_seq_index(size_t n_args, const qn_obj_t *args);
qn_obj_t qn_seq_count(qn_obj_t seq, qn_obj_t value);

// An iterator that fits the four-word iterator buffer: its type's next
// function calls the record's own, so one type serves every container.
struct qn_obj_polymorph_iter_t {
    qn_obj_base_t base;
    qn_fun_1_t iternext;
    qn_obj_t obj;
    size_t cur;
};
static_assert(sizeof(qn_obj_polymorph_iter_t) == sizeof(qn_obj_iter_buf_t));
extern const qn_obj_type_t qn_type_polymorph_iter;

// Builds such an iterator over obj in iter_buf, or on the heap when
// iter_buf is null.
qn_obj_t qn_obj_new_polymorph_iter(qn_fun_1_t iternext, qn_obj_t obj, qn_obj_iter_buf_t *iter_buf);
