// Integers of any size.
//
// An int is either a small int carried in the object word (31-bit signed)
// or a long int object holding an mpz_t.  Every two-operand operation
// returns a small int whenever its value fits the small range; values built
// from 64-bit numbers are always long ints.  Equal values compare equal and
// hash equally in either form.
//
// Hash rule, shared with floats: the hash of an integer n is n modulo 2^32
// taken as a signed 32-bit word, then reduced to the small-int range by
// dropping bit 31 (bit 30 becomes the sign), which is exactly what
// qn_obj_new_small_int keeps of a 32-bit word.  So a small int hashes to
// itself, hash(2**40 + 5) is 5 and hash(-(2**40) - 5) is -5.  A float that
// equals an integer must hash to the same value; mpz_hash (py/mpz.h) returns
// it for any mpz_t.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct qn_print_t;

struct qn_obj_int_t {
    qn_obj_base_t base;
    mpz_t mpz;
};
static_assert(sizeof(qn_obj_int_t) == 16, "a long int header fills one heap block");

static inline bool qn_obj_is_long_int(qn_obj_t o) { return qn_obj_is_type(o, &qn_type_int); }
static inline bool qn_obj_is_int(qn_obj_t o) { return qn_obj_is_small_int(o) || qn_obj_is_long_int(o); }

// A new long int holding 0.
qn_obj_int_t *qn_obj_int_new_mpz();

// Truncation toward zero; OverflowError for infinities, ValueError for NaN.
qn_obj_t qn_obj_new_int_from_float(qn_float_t value);

// Parses the digits at *str (at most len characters, underscores skipped)
// in the given base into a new long int and advances *str past them.
qn_obj_t qn_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);

// -1, 0 or 1.
int qn_obj_int_sign(qn_obj_t self_in);

// The nearest single-precision float (ties to even); infinity beyond the
// float range.
qn_float_t qn_obj_int_as_float_impl(qn_obj_t self_in);

// Digits of an integer as NUL-terminated text: an optional '-', the prefix,
// then the digits with a separator every 3 (base 10) or 4 digits when comma
// is non-zero.  Returns a pointer into *buf; when *buf_size is too small a
// pointer-free heap buffer replaces *buf (the caller frees it).  *fmt_size
// receives the text length.
char *qn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, qn_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
size_t qn_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// Floor division and modulo of machine words (the divisor is non-zero).
qn_int_t qn_small_int_floor_divide(qn_int_t num, qn_int_t denom);
qn_int_t qn_small_int_modulo(qn_int_t dividend, qn_int_t divisor);

// pow(base, exponent, modulus) on integers: the exponent must be
// non-negative and the modulus non-zero; the result has the sign of the
// modulus.
qn_obj_t qn_obj_int_pow3(qn_obj_t base, qn_obj_t exponent, qn_obj_t modulus);

// The int type's methods, reachable through its dictionary.  from_bytes is
// a class method: its first argument is the class.
extern const qn_obj_dict_t qn_int_locals_dict;
void qn_obj_int_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest);
