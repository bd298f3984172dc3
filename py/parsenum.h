// Number literals: text to integer, shared by int() and the compiler.
#pragma once

#include "py/compressed.h"
#include "py/obj.h"

struct qn_lexer_t;

// Recognises a base prefix at str: 0x/0X, 0o/0O or 0b/0B when *base is 0
// or that base.  Returns the number of prefix characters skipped (0 or 2)
// and sets *base to the base the digits are read in: with *base 0 that is
// 10, or 1 for text that starts with a 0 and no prefix (only zeros follow
// a leading zero in a decimal literal).
size_t qn_parse_num_base(const char *str, size_t len, int *base);

// Text to integer: optional blanks, one sign, a prefix as above, digits of
// the base with underscores skipped, optional blanks.  base is 0 (taken
// from the prefix) or 2..36.  lex is the lexer when the text is a literal
// of source code, else null.
qn_obj_t qn_parse_num_integer(const char *str, size_t len, int base, qn_lexer_t *lex);
