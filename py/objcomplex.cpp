// Complex numbers: two single-precision parts in a small heap record.
#include <cmath>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/parsedecimal.h"
#include "py/print.h"
#include "py/runtime.h"

// Gives complex numbers their construction, printing, hashing and arithmetic. Text handed to the
// constructor goes to the decimal parser, and number arguments are folded into one pair of parts.
// Arithmetic enters with a complex on the left and is passed on as two loose floats to
// qn_obj_complex_binary_op, which converts the right operand and works out the result. The parts
// are written once here, when qn_obj_new_complex fills a new record, so unary plus and complex(z)
// can hand back the same object.
static void complex_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_complex_t *self = (const qn_obj_complex_t *)self_in;
    char buf[33];
    // Both parts use the shortest form without a forced ".0", as in 1j and
    // (1+2j).
    if (self->real == 0.0f && !std::signbit(self->real)) {
        // Only +0.0 is left out. A real part of -0.0 equals zero but has its sign bit set, so it
        // takes the longer form and keeps its sign.
        qn_format_float(self->imag, buf, sizeof(buf), 'g', QN_FLOAT_PREC_SHORTEST, 0);
        qn_printf(print, "%sj", buf);
    } else {
        qn_format_float(self->real, buf, sizeof(buf), 'g', QN_FLOAT_PREC_SHORTEST, 0);
        qn_printf(print, "(%s", buf);
        qn_format_float(self->imag, buf, sizeof(buf), 'g', QN_FLOAT_PREC_SHORTEST, '+');
        qn_printf(print, "%sj)", buf);
    }
}

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// complex() text may be wrapped in one pair of parentheses, as its repr is.
static qn_obj_t complex_from_text(qn_obj_t arg) {
    size_t len;
    const char *text = qn_obj_str_get_data(arg, &len);
    const char *start = text, *end = text + len;
    while (start < end && is_space(*start)) {
        ++start;
    }
    while (end > start && is_space(end[-1])) {
        --end;
    }
    // Just one pair comes off: "(1+2j)" becomes "1+2j", while "((1j))" still has its inner pair
    // when parsed. Testing the length first keeps empty text from being read.
    if (end - start >= 2 && *start == '(' && end[-1] == ')') {
        ++start;
        --end;
    }
    return qn_parse_num_decimal(start, end - start, true, true, nullptr);
}

static qn_obj_t complex_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return qn_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        if (qn_obj_is_str(args[0])) {
            return complex_from_text(args[0]);
        }
        if (qn_obj_is_type(args[0], &qn_type_complex)) {
            return args[0];
        }
        qn_float_t real, imag;
        qn_obj_get_complex(args[0], &real, &imag);
        return qn_obj_new_complex(real, imag);
    }
    if (qn_obj_is_str(args[0])) {
        qn_raise_TypeError(QN_ERROR_TEXT("complex() can't take second arg if first is a string"));
    }
    if (qn_obj_is_str(args[1])) {
        qn_raise_TypeError(QN_ERROR_TEXT("complex() second arg can't be a string"));
    }
    // re + im * 1j, where either may itself be complex.
    qn_float_t re_real, re_imag, im_real, im_imag;
    qn_obj_get_complex(args[0], &re_real, &re_imag);
    qn_obj_get_complex(args[1], &im_real, &im_imag);
    // Multiplying the second value by 1j turns its imaginary part into a negative real one:
    // complex(1+2j, 3+4j) gives 1 - 4 and 2 + 3, so (-3+5j).
    return qn_obj_new_complex(re_real - im_imag, re_imag + im_real);
}

static qn_obj_t complex_unary_op(qn_unary_op_t op, qn_obj_t o) {
    const qn_obj_complex_t *self = (const qn_obj_complex_t *)o;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->real != 0.0f || self->imag != 0.0f);
        case QN_UNARY_OP_POSITIVE:
        case QN_UNARY_OP_COMPLEX_MAYBE:
            return o;
        case QN_UNARY_OP_NEGATIVE:
            return qn_obj_new_complex(-self->real, -self->imag);
        case QN_UNARY_OP_ABS:
            // hypot avoids squaring the parts in the open, where large values could overflow; 3+4j
            // gives 5.0.
            return qn_obj_new_float(std::hypot(self->real, self->imag));
        case QN_UNARY_OP_HASH:
            // A complex with no imaginary part hashes like its real part,
            // and so like an equal int.
            return qn_obj_new_small_int(qn_float_hash(self->real) ^ qn_float_hash(self->imag));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t complex_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    const qn_obj_complex_t *self = (const qn_obj_complex_t *)lhs;
    return qn_obj_complex_binary_op(op, self->real, self->imag, rhs);
}

// A dest[0] that is already set asks for something other than a read, and leaving it alone
// declines the request, so both parts are read-only. An unknown name leaves dest[0] null.
static void complex_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    const qn_obj_complex_t *self = (const qn_obj_complex_t *)self_in;
    if (attr == QN_QSTR_real) {
        dest[0] = qn_obj_new_float(self->real);
    } else if (attr == QN_QSTR_imag) {
        dest[0] = qn_obj_new_float(self->imag);
    }
}

// (a + bj) ** (c + dj) through the polar form of the base.
static qn_obj_t complex_power(qn_float_t a, qn_float_t b, qn_float_t c, qn_float_t d) {
    // Tested before the base, so 0 ** 0 gives 1 instead of reaching the zero-base error.
    if (c == 0.0f && d == 0.0f) {
        return qn_obj_new_complex(1.0f, 0.0f);
    }
    qn_float_t r = std::hypot(a, b);
    // A zero base must be settled here because its logarithm is not finite. It gives 0 for a
    // positive real exponent and raises for the rest.
    if (r == 0.0f) {
        if (d == 0.0f && c > 0.0f) {
            return qn_obj_new_complex(0.0f, 0.0f);
        }
        qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("0.0 to a complex power"));
    }
    qn_float_t ln_r = std::log(r);
    qn_float_t theta = std::atan2(b, a);
    // With the base written as exp(ln_r + theta*j), multiplying the exponent by c + dj puts c*ln_r
    // - d*theta in the modulus and the rest in the angle. For 1j ** 2, ln_r is 0 and theta pi/2,
    // so the modulus is 1, the angle pi and the result about -1.
    qn_float_t modulus = std::exp(c * ln_r - d * theta);
    qn_float_t angle = d * ln_r + c * theta;
    return qn_obj_new_complex(modulus * std::cos(angle), modulus * std::sin(angle));
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_complex, QN_QSTR_complex, QN_TYPE_FLAG_EQ_ALWAYS_CALL | QN_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, complex_make_new,
    print, complex_print,
    unary_op, complex_unary_op,
    binary_op, complex_binary_op,
    attr, complex_attr);

qn_obj_t qn_obj_new_complex(qn_float_t real, qn_float_t imag) {
    qn_obj_complex_t *o = qn_obj_malloc(qn_obj_complex_t, &qn_type_complex);
    o->real = real;
    o->imag = imag;
    return (qn_obj_t)o;
}

bool qn_obj_complex_get_maybe(qn_obj_t o, qn_float_t *real, qn_float_t *imag) {
    if (!qn_obj_is_type(o, &qn_type_complex)) {
        // Objects that convert themselves must produce a complex.
        const qn_obj_type_t *type = qn_obj_get_type(o);
        if (!QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        o = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_COMPLEX_MAYBE, o);
        if (!qn_obj_is_type(o, &qn_type_complex)) {
            return false;
        }
    }
    const qn_obj_complex_t *c = (const qn_obj_complex_t *)o;
    *real = c->real;
    *imag = c->imag;
    return true;
}

qn_obj_t qn_obj_complex_binary_op(qn_binary_op_t op, qn_float_t lhs_real, qn_float_t lhs_imag, qn_obj_t rhs_in) {
    qn_float_t rhs_real, rhs_imag;
    if (!qn_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return QN_OBJ_NULL;
    }
    // In-place and reflected operators are moved onto their plain forms, so the switch needs one
    // case for each. This relies on the three groups keeping the same order in the enum.
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        op = (qn_binary_op_t)(op + 13);
    } else if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
        op = (qn_binary_op_t)(op - 15);
        // A reflected call has the operands the other way round: lhs holds the value written on
        // the right.
        qn_float_t swap = lhs_real;
        lhs_real = rhs_real;
        rhs_real = swap;
        swap = lhs_imag;
        lhs_imag = rhs_imag;
        rhs_imag = swap;
    }
    qn_float_t a = lhs_real, b = lhs_imag, c = rhs_real, d = rhs_imag;
    switch (op) {
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(a == c && b == d);
        case QN_BINARY_OP_NOT_EQUAL:
            return qn_obj_new_bool(!(a == c && b == d));
        case QN_BINARY_OP_ADD:
            return qn_obj_new_complex(a + c, b + d);
        case QN_BINARY_OP_SUBTRACT:
            return qn_obj_new_complex(a - c, b - d);
        case QN_BINARY_OP_MULTIPLY:
            return qn_obj_new_complex(a * c - b * d, a * d + b * c);
        case QN_BINARY_OP_TRUE_DIVIDE: {
            if (c == 0.0f && d == 0.0f) {
                qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("complex divide by zero"));
            }
            // The two short cuts avoid squaring a divisor part, which could overflow or vanish in
            // single precision.
            if (d == 0.0f) {
                return qn_obj_new_complex(a / c, b / c);
            }
            if (c == 0.0f) {
                return qn_obj_new_complex(b / d, -a / d);
            }
            qn_float_t norm = c * c + d * d;
            // Both sides are multiplied by the conjugate of the divisor: (1+2j) / (3+4j) has norm
            // 25, and gives 11/25 and 2/25.
            return qn_obj_new_complex((a * c + b * d) / norm, (b * c - a * d) / norm);
        }
        case QN_BINARY_OP_FLOOR_DIVIDE:
            qn_raise_TypeError(QN_ERROR_TEXT("can't truncate-divide a complex number"));
        case QN_BINARY_OP_POWER:
            return complex_power(a, b, c, d);
        default:
            return QN_OBJ_NULL;
    }
}
