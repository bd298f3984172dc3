// str and bytes objects: creation, access, quoting and formatting.
//
// A str is either an interned string (a qstr word, no heap object) or a heap
// qn_obj_str_t; bytes are always objects.  Every routine that reads a string
// accepts both forms.  Lengths are byte counts; str data is valid UTF-8.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/print.h"

extern const qn_obj_str_t qn_const_empty_bytes_obj;
#define qn_const_empty_bytes ((qn_obj_t)&qn_const_empty_bytes_obj)

// True for str and bytes values and their subclasses, which share the
// string operator slot.
bool qn_obj_is_str_or_bytes(qn_obj_t o);

// Creation.  Text already in the interned pool comes back as its qstr word
// and nothing is allocated; creation never adds to the pool except through
// qn_obj_new_str_via_qstr.
qn_obj_t qn_obj_new_str(const char *data, size_t len);
qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_str_via_qstr(const char *data, size_t len);
qn_obj_t qn_obj_new_str_from_cstr(const char *s);
qn_obj_t qn_obj_new_str_from_vstr(vstr_t *vstr);
qn_obj_t qn_obj_new_str_from_utf8_vstr(vstr_t *vstr);
// A copy of text known to be valid UTF-8 (or the interned string).
qn_obj_t qn_obj_new_str_from_utf8(const char *data, size_t len);
// Takes the buffer of vstr, which is left empty.
qn_obj_t qn_obj_new_str_type_from_vstr(const qn_obj_type_t *type, vstr_t *vstr);
qn_obj_t qn_obj_new_str_of_type(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_bytes_from_vstr(vstr_t *vstr);
qn_obj_t qn_obj_new_bytes_of_zeros(size_t len);

// Access.  The get functions raise the implicit-conversion TypeError for
// anything that is not a str or bytes value.
const char *qn_obj_str_get_data(qn_obj_t o, size_t *len);
const char *qn_obj_str_get_str(qn_obj_t o);
qstr qn_obj_str_get_qstr(qn_obj_t o);
qstr qn_obj_str_intern_checked(qn_obj_t o);
bool qn_obj_str_equal(qn_obj_t a, qn_obj_t b);
int qn_obj_str_get_buffer(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags);
QN_NORETURN void qn_obj_str_raise_bad_implicit_conversion(qn_obj_t arg);

// Slices of a str (character positions) or bytes (byte positions); start and
// stop are integers or None, step must be None or 1.  The subscript slot
// hands slice objects here.
qn_obj_t qn_obj_str_load_slice(qn_obj_t self, qn_obj_t start, qn_obj_t stop, qn_obj_t step);

// Operators, the format method and the % operator.
qn_obj_t qn_obj_str_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
// lhs + rhs for two values of exactly the type str, interned or not; the
// dispatch loop calls it directly.
static inline bool qn_obj_is_exact_str(qn_obj_t o) {
    return qn_obj_is_qstr(o) || qn_obj_is_type(o, &qn_type_str);
}
qn_obj_t qn_obj_str_concat(qn_obj_t lhs, qn_obj_t rhs);
qn_obj_t qn_obj_str_format(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs);
// Formats template % args; dict is the mapping argument or null.
qn_obj_t qn_obj_str_modulo_format(qn_obj_t template_obj, size_t n_args, const qn_obj_t *args, qn_obj_t dict);

// Quoting.
void qn_str_print_quoted(const qn_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void qn_str_print_json(const qn_print_t *print, const uint8_t *data, size_t len);

// Byte search: the first (direction 1) or last (direction -1) place where
// needle occurs in haystack, or null.
const uint8_t *qn_find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                                int direction);

// The in-memory streams.  vstr is null once the stream is closed; ref_obj
// keeps alive the str or bytes value whose buffer is borrowed.
struct qn_obj_stringio_t {
    qn_obj_base_t base;
    vstr_t *vstr;
    qn_uint_t pos;
    qn_obj_t ref_obj;
};
extern const qn_obj_type_t qn_type_stringio;
extern const qn_obj_type_t qn_type_bytesio;
