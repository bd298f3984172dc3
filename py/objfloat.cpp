// Floats, boxed in the object word: the type, its operators and hash.
#include "py/objfloat.h"

#include <cmath>

#include "py/formatfloat.h"
#include "py/objfun.h"
#include "py/parsedecimal.h"
#include "py/print.h"
#include "py/runtime.h"

// Implements the float type through slot functions for printing, construction, operators and
// attribute loads. A binary operator unpacks its left operand and enters qn_obj_float_binary_op,
// which converts the right operand, reduces in-place and reversed operators to plain ones and
// computes the result. Floor division, divmod and power use helpers, while complex operands, or
// powers with a complex result, go to the complex code. A null object reports an operation that
// has no result here.
static void float_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_print_float(print, qn_obj_float_get(self_in), 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, QN_FLOAT_PREC_SHORTEST);
}

// The order of the tests picks the conversion: a float comes back as the same object word, text
// and buffers are parsed as decimal numbers, and whatever is left goes through the general numeric
// conversion.
static qn_obj_t float_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return qn_obj_new_float(0.0f);
    }
    qn_obj_t arg = args[0];
    if (qn_obj_is_float(arg)) {
        return arg;
    }
    if (qn_obj_is_str(arg) || qn_obj_is_type(arg, &qn_type_bytes)) {
        size_t len;
        const char *text = qn_obj_str_get_data(arg, &len);
        return qn_parse_num_decimal(text, len, false, false, nullptr);
    }
    qn_buffer_info_t info;
    // The buffer's bytes are read as the text of a number, not as the stored form of a float.
    if (qn_get_buffer(arg, &info, QN_BUFFER_READ)) {
        return qn_parse_num_decimal((const char *)info.buf, info.len, false, false, nullptr);
    }
    return qn_obj_new_float(qn_obj_get_float(arg));
}

static qn_obj_t float_unary_op(qn_unary_op_t op, qn_obj_t o) {
    qn_float_t f = qn_obj_float_get(o);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            // NaN differs from zero and so counts as true; -0.0 equals zero and is false.
            return qn_obj_new_bool(f != 0.0f);
        case QN_UNARY_OP_POSITIVE:
        case QN_UNARY_OP_FLOAT_MAYBE:
            return o;
        case QN_UNARY_OP_NEGATIVE:
            return qn_obj_new_float(-f);
        case QN_UNARY_OP_ABS:
            // The sign bit is tested instead of f < 0 because -0.0 is not below zero, yet must
            // become 0.0.
            return std::signbit(f) ? qn_obj_new_float(-f) : o;
        case QN_UNARY_OP_HASH:
            return qn_obj_new_small_int(qn_float_hash(f));
        default:
            return QN_OBJ_NULL;
    }
}

// NaN is unequal to itself, so equality always asks the type.
static qn_obj_t float_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    return qn_obj_float_binary_op(op, qn_obj_float_get(lhs), rhs);
}

// x ** y for floats; a negative base with a fractional exponent has a
// complex result.
static qn_obj_t float_power(qn_float_t x, qn_float_t y) {
    // 0.0 ** -2.0 raises, but an exponent of minus infinity passes on to pow, which gives
    // infinity.
    if (x == 0.0f && y < 0.0f && std::isfinite(y)) {
        qn_raise_ZeroDivisionError();
    }
    // For example, (-8.0) ** 0.5 goes to the complex code. An infinite exponent equals its own
    // floor, so it stays with pow.
    if (x < 0.0f && std::isfinite(x) && !std::isnan(y) && std::floor(y) != y) {
        return qn_obj_complex_binary_op(QN_BINARY_OP_POWER, x, 0.0f, qn_obj_new_float(y));
    }
    return qn_obj_new_float(std::pow(x, y));
}

static void float_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Only loads arrive with a null dest[0]; for anything else dest is left untouched.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    if (attr == QN_QSTR_real) {
        dest[0] = self_in;
    } else if (attr == QN_QSTR_imag) {
        dest[0] = qn_obj_new_float(0.0f);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_float, QN_QSTR_float,
    QN_TYPE_FLAG_EQ_ALWAYS_CALL | QN_TYPE_FLAG_EQ_ANY_TYPE | QN_TYPE_FLAG_JSON_PRINTABLE,
    make_new, float_make_new,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op,
    attr, float_attr);

qn_int_t qn_float_hash(qn_float_t f) {
    // NaN and the infinities are handled first, since converting them to an integer is undefined.
    if (std::isnan(f)) {
        return 0;
    }
    if (std::isinf(f)) {
        return f > 0 ? 314159 : -314159;
    }
    qn_float_t whole = std::trunc(f);
    if (whole != f) {
        // Fractional values are below 2^23 in magnitude, so the conversion
        // is exact and defined.
        return (qn_int_t)whole;
    }
    // An integral value hashes like the integer: the low 32 bits of the
    // magnitude, negated for negative values.
    uint32_t bits = qn_float_bits(f);
    uint32_t biased = (bits >> 23) & 0xFF;
    // Only the two zeros get here with a zero exponent field: a subnormal truncates to 0 and has
    // already returned.
    if (biased == 0) {
        return 0;
    }
    uint32_t mant = (bits & 0x7FFFFFu) | 0x800000u;
    // The value is mant * 2^shift. For 5.0, biased is 129, shift is -21 and mant is 0xA00000, so
    // the right shift yields 5.
    int shift = (int)biased - 150;
    // From a shift of 32 on, the low 32 bits are all zero, and shifting a 32-bit word that far
    // would be undefined.
    uint32_t low = shift >= 32 ? 0 : shift >= 0 ? mant << shift : mant >> -shift;
    if (bits & 0x80000000u) {
        low = 0u - low;
    }
    return (qn_int_t)low;
}

void qn_obj_float_divmod(qn_float_t x, qn_float_t y, qn_float_t *div_out, qn_float_t *mod_out) {
    // fmod gives a remainder with the sign of x, so it may need moving to the side of y. For x =
    // -7 and y = 2, mod starts as -1 and div as -3; the correction makes them 1 and -4.
    qn_float_t mod = std::fmod(x, y);
    qn_float_t div = (x - mod) / y;
    if (mod == 0.0f) {
        mod = std::copysign(0.0f, y);
    } else if ((mod < 0.0f) != (y < 0.0f)) {
        mod += y;
        div -= 1.0f;
    }
    qn_float_t floordiv;
    if (div != 0.0f) {
        floordiv = std::floor(div);
        // The division can round to just below a whole number; this step takes the nearest integer
        // instead of one too few.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // A zero quotient keeps the sign of the true quotient, so -0.0 // 2.0 is -0.0.
        floordiv = std::copysign(0.0f, x / y);
    }
    *div_out = floordiv;
    *mod_out = mod;
}

qn_obj_t qn_obj_float_binary_op(qn_binary_op_t op, qn_float_t lhs, qn_obj_t rhs_in) {
    qn_float_t rhs;
    if (!qn_obj_get_float_maybe(rhs_in, &rhs)) {
        if (qn_obj_is_type(rhs_in, &qn_type_complex)) {
            return qn_obj_complex_binary_op(op, lhs, 0.0f, rhs_in);
        }
        return QN_OBJ_NULL;
    }
    // Both offsets depend on the order of the operator enumeration, so a change there must be
    // matched here. Reversed operators also swap the operands, since the object's own value is
    // then the right-hand one.
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        op = (qn_binary_op_t)(op + 13);
    } else if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
        op = (qn_binary_op_t)(op - 15);
        qn_float_t swap = lhs;
        lhs = rhs;
        rhs = swap;
    }
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(lhs < rhs);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(lhs > rhs);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(lhs == rhs);
        case QN_BINARY_OP_NOT_EQUAL:
            return qn_obj_new_bool(lhs != rhs);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(lhs <= rhs);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(lhs >= rhs);
        case QN_BINARY_OP_ADD:
            return qn_obj_new_float(lhs + rhs);
        case QN_BINARY_OP_SUBTRACT:
            return qn_obj_new_float(lhs - rhs);
        case QN_BINARY_OP_MULTIPLY:
            return qn_obj_new_float(lhs * rhs);
        case QN_BINARY_OP_TRUE_DIVIDE:
            if (rhs == 0.0f) {
                qn_raise_ZeroDivisionError();
            }
            return qn_obj_new_float(lhs / rhs);
        case QN_BINARY_OP_FLOOR_DIVIDE:
        case QN_BINARY_OP_DIVMOD: {
            if (rhs == 0.0f) {
                qn_raise_ZeroDivisionError();
            }
            qn_float_t div, mod;
            qn_obj_float_divmod(lhs, rhs, &div, &mod);
            if (op == QN_BINARY_OP_FLOOR_DIVIDE) {
                return qn_obj_new_float(div);
            }
            qn_obj_t pair[2] = {qn_obj_new_float(div), qn_obj_new_float(mod)};
            return qn_obj_new_tuple(2, pair);
        }
        case QN_BINARY_OP_MODULO: {
            if (rhs == 0.0f) {
                qn_raise_ZeroDivisionError();
            }
            // The same sign correction as in qn_obj_float_divmod, without the quotient: -7.0 % 2.0
            // gives 1.0.
            qn_float_t mod = std::fmod(lhs, rhs);
            if (mod == 0.0f) {
                mod = std::copysign(0.0f, rhs);
            } else if ((mod < 0.0f) != (rhs < 0.0f)) {
                mod += rhs;
            }
            return qn_obj_new_float(mod);
        }
        case QN_BINARY_OP_POWER:
            return float_power(lhs, rhs);
        default:
            return QN_OBJ_NULL;
    }
}
