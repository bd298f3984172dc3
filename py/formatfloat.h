// Float to text.
#pragma once

#include "py/obj.h"

// Precision that asks for the shortest text that parses back to the same
// boxed float; in general mode plain notation then runs up to 16 integer
// digits.
#define QN_FLOAT_PREC_SHORTEST (99)

// Writes f into buf as fmt (e E f F g G) with prec digits (-1 for 6, or
// QN_FLOAT_PREC_SHORTEST) and returns the number of characters written; the
// text is NUL-terminated and never longer than buf_size - 1.  sign_char ('+',
// ' ' or 0) is written before non-negative values.
int qn_format_float(qn_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign_char);
