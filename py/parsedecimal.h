// Decimal text to floats and complex numbers, and the exact decimal scaling
// that both the parser and the float formatter rely on.
#pragma once

#include "py/obj.h"

struct qn_lexer_t;

// Parses a whole decimal number: leading and trailing whitespace, a sign,
// digits with underscores between them, a fraction and an exponent, or
// inf/infinity/nan.  With allow_imag a trailing j makes it imaginary (a bare
// j means 1j); with force_complex a real part may be followed by a signed
// imaginary part and the result is always complex.  Bad text raises
// ValueError, or SyntaxError when a lexer is given.
qn_obj_t qn_parse_num_decimal(const char *text, size_t len, bool allow_imag, bool force_complex, qn_lexer_t *lexer);

// Parses one number (sign, digits or inf/nan, fraction, exponent) at the
// start of text and returns the end of what it consumed, or null when the
// text does not start with a number or ends in an exponent marker without
// digits.  The value is the correctly rounded single-precision float.
const char *qn_parse_float_internal(const char *text, size_t len, qn_float_t *out);

// x * 10^e, correctly rounded; huge exponents saturate to infinity or zero.
qn_float_t qn_decimal_exp(qn_float_t x, int e);

// The correctly rounded float nearest to mantissa * 2^e2 * 10^e10.
qn_float_t qn_decimal_to_float(uint64_t mantissa, int e2, int e10, bool negative);

// floor(a * 2^e2 * 10^e10), exactly; *inexact is set when the value is not
// an integer.  The caller keeps the result below 2^62 and |e10| at most 120.
uint64_t qn_decimal_scale_floor(uint64_t a, int e2, int e10, bool *inexact);
