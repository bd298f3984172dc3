// Floats (boxed in the object word) and complex numbers.
#pragma once

#include "py/obj.h"

struct qn_obj_complex_t {
    qn_obj_base_t base;
    qn_float_t real;
    qn_float_t imag;
};

qn_obj_t qn_obj_new_complex(qn_float_t real, qn_float_t imag);

// Floor division and modulo with the sign rules of Python: the modulo takes
// the sign of the divisor.  The caller rejects a zero divisor.
void qn_obj_float_divmod(qn_float_t x, qn_float_t y, qn_float_t *div, qn_float_t *mod);

// The hash of a float as a machine word: an integral value hashes like the
// equal integer (the low 32 bits of its magnitude, negated for negatives);
// other values hash as their truncation.
qn_int_t qn_float_hash(qn_float_t f);
