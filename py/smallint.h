// Arithmetic on small-integer values, shared by the fast path of the
// interpreter loop and the runtime's integer operations so that both round
// and overflow alike.
#pragma once

#include "py/obj.h"

// Rounds towards minus infinity; b must not be 0.  The quotient of the
// smallest small integer by -1 does not fit a small integer.
static inline qn_int_t qn_small_int_floor_divide(qn_int_t a, qn_int_t b) {
    qn_int_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Takes the sign of the divisor; b must not be 0.  The result always fits.
static inline qn_int_t qn_small_int_modulo(qn_int_t a, qn_int_t b) {
    qn_int_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

// Stores a << b and returns true when it fits a small integer; b must not
// be negative.  Larger results belong to the long-integer type.
static inline bool qn_small_int_shift_left(qn_int_t a, qn_int_t b, qn_int_t *result) {
    if (b >= 32) {
        return false;
    }
    int64_t shifted = (int64_t)a * ((int64_t)1 << b);
    if (shifted < QN_SMALL_INT_MIN || shifted > QN_SMALL_INT_MAX) {
        return false;
    }
    *result = (qn_int_t)shifted;
    return true;
}

// a >> b for b not negative; a shift by the word width or more leaves the
// sign.
static inline qn_int_t qn_small_int_shift_right(qn_int_t a, qn_int_t b) {
    return a >> (b < 31 ? b : 31);
}
