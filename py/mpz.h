// Arbitrary-precision integers in sign-magnitude form with 16-bit digits.
//
// Digits are stored least significant first; when len is non-zero the top
// digit is non-zero, and zero is never negative.  Digit storage comes from
// the heap pointer-free and holds exactly the digits asked for (at least
// two); a fixed_dig number uses storage provided by its caller, which is
// never reallocated or freed.  Digits stored right after the mpz_t itself
// (a long int keeps short numbers so) share its allocation: they are never
// freed on their own, and growing them moves the digits to storage of their
// own.  Unless stated otherwise the destination of an
// operation may be one of its operands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xFFFFu)

// Digits that hold any 32-bit and any 64-bit machine value.
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (4)

// The digit count must fit the 30-bit alloc field; asking for more raises
// MemoryError.
#define MPZ_MAX_DIG ((size_t)((1u << 30) - 1))

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};
static_assert(sizeof(mpz_t) == 12);

// Makes room for need digits (at least two), keeping the value.
void mpz_need_dig(mpz_t *z, size_t need);

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, qn_int_t val);
// Uses dig (alloc digits, at least MPZ_NUM_DIG_FOR_INT) as fixed storage.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, qn_int_t val);
// Uses the alloc digits that follow z in its own allocation as storage.
void mpz_init_inline(mpz_t *z, size_t alloc);
void mpz_deinit(mpz_t *z);

// Heap-allocated numbers (header and digits).
mpz_t *mpz_zero();
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, qn_int_t val);
// With is_signed false the bits of val are read as an unsigned value.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// Truncates toward zero; the caller refuses infinities and NaN.
void mpz_set_from_float(mpz_t *z, qn_float_t src);
// Reads digits of base (2..36; underscores are skipped) until the first
// character that is not one, and returns the number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
static inline bool mpz_is_odd(const mpz_t *z) { return z->len > 0 && (z->dig[0] & 1) != 0; }
// The low 32 bits of the magnitude.
static inline uint32_t mpz_low_word(const mpz_t *z) {
    return z->len == 0 ? 0 : z->dig[0] | (z->len > 1 ? (uint32_t)z->dig[1] << MPZ_DIG_SIZE : 0);
}
// Negative, zero or positive as lhs is below, equal to or above rhs.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
// Bits of the magnitude (0 for zero).
size_t mpz_bit_length(const mpz_t *z);
// True when the magnitude is a power of two.
bool mpz_is_pow2(const mpz_t *z);

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// dest = ~z = -z - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// Rounds toward minus infinity, like an arithmetic shift.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Bitwise operations on the infinite two's-complement values.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Runs queued background work once per row of the schoolbook product.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs; a zero exponent gives 1, a zero base or a negative exponent 0.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs mod m with the sign of m; rhs must be non-negative and m
// non-zero.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *m);
// Floor division: the quotient rounds toward minus infinity and the
// remainder has the sign of the divisor.  quo and rem must be distinct from
// each other and from the operands; the operands are left unchanged.  A null
// quo asks for the remainder alone.  A zero divisor raises ZeroDivisionError.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// The integer hash of the value (see py/objint.h), already in the small-int
// range.
qn_int_t mpz_hash(const mpz_t *z);
// Succeeds when the magnitude is at most 2^31 - 1.
bool mpz_as_int_checked(const mpz_t *z, qn_int_t *value);
// The value modulo 2^32 as a signed word.
qn_int_t mpz_as_int_truncated(const mpz_t *z);
// Writes the low len bytes of the two's-complement value.
void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, uint8_t *buf);
// The nearest single-precision float, ties to even; infinity when out of
// range.
qn_float_t mpz_as_float(const mpz_t *z);
// Writes the text of z into str (sized by qn_int_format_size), NUL
// terminated, and returns its length.  See qn_obj_int_formatted.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);
