// Number literals: text to integer.
#include "py/parsenum.h"

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"

static bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bad text is a ValueError, or a SyntaxError at the lexer's token when the
// text is a literal of source code.
QN_NORETURN static void raise_bad_integer(qn_lexer_t *lex, int base) {
    qn_obj_t exc = qn_obj_new_exception_msg_varg(lex == nullptr ? &qn_type_ValueError : &qn_type_SyntaxError,
                                                 QN_ERROR_TEXT("invalid syntax for integer with base %d"), base);
    if (lex != nullptr) {
        qn_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, QN_QSTRnull);
    }
    nlr_raise(exc);
}

// The value of a digit character in bases up to 36, or 36 for any other.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return (c | 0x20) - 'a' + 10;
    }
    return 36;
}

// Underscores group digits as in literals: one or several stand between two
// digits of the base, or between a base prefix and a digit.
static bool underscores_misplaced(const char *p, const char *top, int base, bool after_prefix) {
    bool after_digit = after_prefix;
    for (; p < top; ++p) {
        if (*p != '_') {
            after_digit = digit_value(*p) < base;
            if (!after_digit) {
                return false;
            }
            continue;
        }
        if (!after_digit) {
            return true;
        }
        while (p + 1 < top && p[1] == '_') {
            ++p;
        }
        if (p + 1 == top || digit_value(p[1]) >= base) {
            return true;
        }
    }
    return false;
}

size_t qn_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char letter = (char)(str[1] | 0x20);
        if (letter == 'x' && (*base == 0 || *base == 16)) {
            *base = 16;
            return 2;
        }
        if (letter == 'o' && (*base == 0 || *base == 8)) {
            *base = 8;
            return 2;
        }
        if (letter == 'b' && (*base == 0 || *base == 2)) {
            *base = 2;
            return 2;
        }
        if (*base == 0) {
            *base = 1;
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

qn_obj_t qn_parse_num_integer(const char *str, size_t len, int base, qn_lexer_t *lex) {
    if (base != 0) {
        qn_arg_validate_int_range(base, 2, 36, QN_QSTR_base);
    }
    const char *top = str + len;
    while (str < top && is_blank(*str)) {
        ++str;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    size_t prefix = qn_parse_num_base(str, (size_t)(top - str), &base);
    str += prefix;
    if (underscores_misplaced(str, top, base, prefix != 0)) {
        raise_bad_integer(lex, base == 1 ? 0 : base);
    }

    // The value gathers in a machine word while it stays in the small-int
    // range; past that the run is read again as a long int.
    const char *digits = str;
    qn_int_t value = 0;
    bool any_digit = false;
    qn_obj_t result = QN_OBJ_NULL;
    for (; str < top; ++str) {
        char c = *str;
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = (c | 0x20) - 'a' + 10;
        } else if (c == '_') {
            continue;
        } else {
            break;
        }
        if (d >= base) {
            break;
        }
        any_digit = true;
        if (value > (QN_SMALL_INT_MAX - d) / base) {
            str = digits;
            result = qn_obj_new_int_from_str_len(&str, (size_t)(top - digits), neg, (unsigned)base);
            break;
        }
        value = value * base + d;
    }
    while (str < top && is_blank(*str)) {
        ++str;
    }
    if (!any_digit || str != top) {
        raise_bad_integer(lex, base == 1 ? 0 : base);
    }
    if (result == QN_OBJ_NULL) {
        return qn_obj_new_small_int(neg ? -value : value);
    }
    // A long int whose value fits (such as -2^30) is returned small.
    qn_int_t small;
    if (mpz_as_int_checked(&((qn_obj_int_t *)result)->mpz, &small) && qn_small_int_fits(small)) {
        return qn_obj_new_small_int(small);
    }
    return result;
}
