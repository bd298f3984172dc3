// Decimal text to floats.  Digits accumulate into one 32-bit mantissa; the
// decimal exponent is then applied exactly, with a small fixed-size big
// number on the stack, so that every result is the correctly rounded single
// and the formatter can rely on text parsing back to the value it printed.
#include "py/parsedecimal.h"

#include <cmath>

#include "py/lexer.h"
#include "py/objfloat.h"
#include "py/runtime.h"

// Enough 32-bit limbs for a 62-bit mantissa times 5^120 with room for the
// shift that keeps a quotient's precision.
static constexpr int kLimbs = 14;

struct big_t {
    uint32_t d[kLimbs];
    int len;
};

static constexpr uint32_t pow5_table[14] = {
    1u, 5u, 25u, 125u, 625u, 3125u, 15625u, 78125u, 390625u, 1953125u, 9765625u, 48828125u, 244140625u, 1220703125u,
};

static void big_set(big_t *b, uint64_t v) {
    b->d[0] = (uint32_t)v;
    b->d[1] = (uint32_t)(v >> 32);
    b->len = (v >> 32) ? 2 : v ? 1 : 0;
}

static void big_mul_small(big_t *b, uint32_t m) {
    uint32_t carry = 0;
    for (int i = 0; i < b->len; ++i) {
        uint64_t p = (uint64_t)b->d[i] * m + carry;
        b->d[i] = (uint32_t)p;
        carry = (uint32_t)(p >> 32);
    }
    if (carry != 0 && b->len < kLimbs) {
        b->d[b->len++] = carry;
    }
}

// Divides in place and returns the remainder.
static uint32_t big_div_small(big_t *b, uint32_t m) {
    uint64_t rem = 0;
    for (int i = b->len - 1; i >= 0; --i) {
        uint64_t cur = (rem << 32) | b->d[i];
        b->d[i] = (uint32_t)(cur / m);
        rem = cur % m;
    }
    while (b->len > 0 && b->d[b->len - 1] == 0) {
        --b->len;
    }
    return (uint32_t)rem;
}

static void big_shl(big_t *b, int n) {
    if (b->len == 0 || n <= 0) {
        return;
    }
    int limbs = n / 32, bits = n % 32;
    int new_len = b->len + limbs + 1;
    QN_ASSERT(new_len <= kLimbs);
    if (new_len > kLimbs) {
        new_len = kLimbs;
    }
    for (int i = new_len - 1; i >= 0; --i) {
        int src = i - limbs;
        uint32_t hi = (src >= 0 && src < b->len) ? b->d[src] : 0;
        uint32_t lo = (src - 1 >= 0 && src - 1 < b->len) ? b->d[src - 1] : 0;
        b->d[i] = bits ? (hi << bits) | (lo >> (32 - bits)) : hi;
    }
    b->len = new_len;
    while (b->len > 0 && b->d[b->len - 1] == 0) {
        --b->len;
    }
}

// Shifts right and reports whether any one bits fell off.
static bool big_shr(big_t *b, int n) {
    if (n <= 0 || b->len == 0) {
        return false;
    }
    int limbs = n / 32, bits = n % 32;
    bool lost = false;
    for (int i = 0; i < limbs && i < b->len; ++i) {
        lost |= b->d[i] != 0;
    }
    if (limbs >= b->len) {
        b->len = 0;
        return lost;
    }
    if (bits) {
        lost |= (b->d[limbs] & ((1u << bits) - 1)) != 0;
    }
    int new_len = b->len - limbs;
    for (int i = 0; i < new_len; ++i) {
        uint32_t lo = b->d[i + limbs];
        uint32_t hi = (i + limbs + 1 < b->len) ? b->d[i + limbs + 1] : 0;
        b->d[i] = bits ? (lo >> bits) | (hi << (32 - bits)) : lo;
    }
    b->len = new_len;
    while (b->len > 0 && b->d[b->len - 1] == 0) {
        --b->len;
    }
    return lost;
}

static int bit_length(uint64_t v) {
    return v ? 64 - __builtin_clzll(v) : 0;
}

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Case-insensitive match of a lower-case word at p.
static bool match_word(const char *p, const char *end, const char *word) {
    for (; *word; ++word, ++p) {
        if (p >= end || (*p | 0x20) != *word) {
            return false;
        }
    }
    return true;
}

// Digits accumulate while one more still fits in 32 bits.
static constexpr uint32_t kMantissaLimit = 429496727u;

struct parsed_decimal_t {
    uint32_t mantissa;
    bool sticky;
    int64_t exp10;
    int64_t pending_int_zeros;
    int64_t pending_frac_zeros;
};

static void push_digit(parsed_decimal_t *d, int digit, bool fraction) {
    if (d->mantissa <= kMantissaLimit) {
        d->mantissa = d->mantissa * 10 + digit;
        if (fraction) {
            --d->exp10;
        }
    } else {
        d->sticky |= digit != 0;
        if (!fraction) {
            ++d->exp10;
        }
    }
}

// Zeros are held back until a non-zero digit shows that they matter, so
// trailing zeros cost no mantissa room.
static void flush_zeros(parsed_decimal_t *d) {
    if (d->mantissa == 0) {
        d->exp10 -= d->pending_frac_zeros;
    } else {
        for (; d->pending_int_zeros > 0 && d->mantissa <= kMantissaLimit; --d->pending_int_zeros) {
            d->mantissa *= 10;
        }
        d->exp10 += d->pending_int_zeros;
        for (; d->pending_frac_zeros > 0 && d->mantissa <= kMantissaLimit; --d->pending_frac_zeros) {
            d->mantissa *= 10;
            --d->exp10;
        }
    }
    d->pending_int_zeros = 0;
    d->pending_frac_zeros = 0;
}

// An underscore is part of a number only between two digits.
static bool underscore_joins(const char *p, const char *start, const char *end) {
    const char *before = p;
    while (before > start && before[-1] == '_') {
        --before;
    }
    const char *after = p + 1;
    while (after < end && *after == '_') {
        ++after;
    }
    return before > start && is_digit(before[-1]) && after < end && is_digit(*after);
}

// A number in source text is a syntax error at the lexer's token.
QN_NORETURN static void raise_bad_number(qn_lexer_t *lexer) {
    if (lexer == nullptr) {
        qn_raise_ValueError(QN_ERROR_TEXT("invalid syntax for number"));
    }
    qn_obj_t exc = qn_obj_new_exception_msg(&qn_type_SyntaxError, QN_ERROR_TEXT("invalid syntax for number"));
    qn_obj_exception_add_traceback(exc, lexer->source_name, lexer->tok_line, 0);
    nlr_raise(exc);
}

// One real or imaginary term; a bare j (with an optional sign) is 1j.
static const char *parse_term(const char *p, const char *end, bool allow_imag, qn_float_t *value, bool *is_imag) {
    *is_imag = false;
    const char *q = qn_parse_float_internal(p, end - p, value);
    if (q == nullptr) {
        if (!allow_imag) {
            return nullptr;
        }
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        if (p < end && (*p | 0x20) == 'j') {
            *value = negative ? -1.0f : 1.0f;
            *is_imag = true;
            return p + 1;
        }
        return nullptr;
    }
    if (allow_imag && q < end && (*q | 0x20) == 'j') {
        *is_imag = true;
        ++q;
    }
    return q;
}

uint64_t qn_decimal_scale_floor(uint64_t a, int e2, int e10, bool *inexact) {
    big_t b;
    big_set(&b, a);
    bool lost = false;
    int p2 = e2;
    if (e10 >= 0) {
        for (int k = e10; k > 0; k -= 13) {
            big_mul_small(&b, pow5_table[k < 13 ? k : 13]);
        }
        p2 += e10;
    } else {
        // Shift up before dividing so that the quotient keeps its bits.
        p2 += e10;
        if (p2 > 0) {
            big_shl(&b, p2);
            p2 = 0;
        }
        for (int k = -e10; k > 0; k -= 13) {
            lost |= big_div_small(&b, pow5_table[k < 13 ? k : 13]) != 0;
        }
    }
    if (p2 > 0) {
        big_shl(&b, p2);
    } else if (p2 < 0) {
        lost |= big_shr(&b, -p2);
    }
    *inexact = lost;
    QN_ASSERT(b.len <= 2);
    uint64_t result = b.len > 0 ? b.d[0] : 0;
    if (b.len > 1) {
        result |= (uint64_t)b.d[1] << 32;
    }
    return result;
}

qn_float_t qn_decimal_to_float(uint64_t mantissa, int e2, int e10, bool negative) {
    uint32_t sign = negative ? 0x80000000u : 0;
    if (mantissa == 0) {
        return qn_float_from_bits(sign);
    }
    // log2 of the value lies within one of lg: 217706 / 65536 is log2(10)
    // to within 2e-6.
    int64_t lg = bit_length(mantissa) + (int64_t)e2 + (((int64_t)e10 * 217706) >> 16);
    if (lg > 131 || (e10 > 120 && lg > -153)) {
        return qn_float_from_bits(sign | 0x7F800000u);
    }
    if (lg < -153 || e10 < -120) {
        return qn_float_from_bits(sign);
    }
    // Scale to a 59..61-bit integer and round that to 24 bits (fewer for
    // subnormals), half to even, with the bits below as a sticky flag.
    int scale = (int)lg - 60;
    bool inexact;
    uint64_t q = qn_decimal_scale_floor(mantissa, e2 - scale, e10, &inexact);
    int top = bit_length(q);
    int exponent = top - 1 + scale;
    if (exponent > 127) {
        return qn_float_from_bits(sign | 0x7F800000u);
    }
    int shift = exponent >= -126 ? top - 24 : -149 - scale;
    if (shift >= 63) {
        return qn_float_from_bits(sign);
    }
    uint64_t mant = q >> shift;
    uint64_t rem = q & ((1ull << shift) - 1);
    uint64_t half = 1ull << (shift - 1);
    if (rem > half || (rem == half && (inexact || (mant & 1)))) {
        ++mant;
    }
    uint32_t bits;
    if (exponent >= -126) {
        if (mant == (1u << 24)) {
            mant >>= 1;
            if (++exponent > 127) {
                return qn_float_from_bits(sign | 0x7F800000u);
            }
        }
        bits = ((uint32_t)(exponent + 127) << 23) | ((uint32_t)mant & 0x7FFFFFu);
    } else {
        // A subnormal that rounds up to 2^23 is the smallest normal, whose
        // encoding is the same number.
        bits = (uint32_t)mant;
    }
    return qn_float_from_bits(sign | bits);
}

qn_float_t qn_decimal_exp(qn_float_t x, int e) {
    if (x == 0.0f || !std::isfinite(x) || e == 0) {
        return x;
    }
    uint32_t bits = qn_float_bits(x);
    uint32_t biased = (bits >> 23) & 0xFF;
    uint32_t mant = bits & 0x7FFFFFu;
    int e2 = -149;
    if (biased != 0) {
        mant |= 0x800000u;
        e2 = (int)biased - 150;
    }
    if (e > 1000) {
        e = 1000;
    } else if (e < -1000) {
        e = -1000;
    }
    return qn_decimal_to_float(mant, e2, e, (bits & 0x80000000u) != 0);
}

const char *qn_parse_float_internal(const char *text, size_t len, qn_float_t *out) {
    const char *p = text, *end = text + len;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (match_word(p, end, "inf")) {
        p += 3;
        if (match_word(p, end, "inity")) {
            p += 5;
        }
        *out = negative ? -INFINITY : INFINITY;
        return p;
    }
    if (match_word(p, end, "nan")) {
        *out = NAN;
        return p + 3;
    }

    parsed_decimal_t d = {0, false, 0, 0, 0};
    bool any_digit = false, fraction = false;
    const char *digits_start = p;
    for (; p < end; ++p) {
        char c = *p;
        if (is_digit(c)) {
            any_digit = true;
            if (c == '0') {
                ++(fraction ? d.pending_frac_zeros : d.pending_int_zeros);
            } else {
                flush_zeros(&d);
                push_digit(&d, c - '0', fraction);
            }
        } else if (c == '_' && underscore_joins(p, digits_start, end)) {
            continue;
        } else if (c == '.' && !fraction) {
            fraction = true;
        } else {
            break;
        }
    }
    if (!any_digit) {
        return nullptr;
    }
    // Trailing zeros of the integer part scale the value; those of the
    // fraction do nothing.
    d.exp10 += d.pending_int_zeros;

    if (p < end && (*p | 0x20) == 'e') {
        const char *q = p + 1;
        bool exp_negative = false;
        if (q < end && (*q == '+' || *q == '-')) {
            exp_negative = *q == '-';
            ++q;
        }
        const char *exp_start = q;
        int64_t exponent = 0;
        for (; q < end; ++q) {
            if (is_digit(*q)) {
                if (exponent <= 107374180) {
                    exponent = exponent * 10 + (*q - '0');
                }
            } else if (!(*q == '_' && underscore_joins(q, exp_start, end))) {
                break;
            }
        }
        if (q == exp_start) {
            return nullptr;
        }
        d.exp10 += exp_negative ? -exponent : exponent;
        p = q;
    }
    int64_t e10 = d.exp10;
    if (e10 > 1000) {
        e10 = 1000;
    } else if (e10 < -1000) {
        e10 = -1000;
    }
    // The sticky bit puts a truncated value strictly between its neighbours,
    // so halfway cases round the way the full text would.
    *out = qn_decimal_to_float(2 * (uint64_t)d.mantissa + (d.sticky ? 1 : 0), -1, (int)e10, negative);
    return p;
}

qn_obj_t qn_parse_num_decimal(const char *text, size_t len, bool allow_imag, bool force_complex, qn_lexer_t *lexer) {
    const char *p = text, *end = text + len;
    while (p < end && is_space(*p)) {
        ++p;
    }
    qn_float_t real = 0.0f, imag = 0.0f, value;
    bool is_imag;
    bool imaginary_seen = false;
    p = parse_term(p, end, allow_imag || force_complex, &value, &is_imag);
    if (p == nullptr) {
        raise_bad_number(lexer);
    }
    if (is_imag) {
        imag = value;
        imaginary_seen = true;
    } else {
        real = value;
        if (force_complex && p < end && (*p == '+' || *p == '-')) {
            p = parse_term(p, end, true, &imag, &is_imag);
            if (p == nullptr || !is_imag) {
                raise_bad_number(lexer);
            }
            imaginary_seen = true;
        }
    }
    while (p < end && is_space(*p)) {
        ++p;
    }
    if (p != end) {
        raise_bad_number(lexer);
    }
    if (imaginary_seen || force_complex) {
        return qn_obj_new_complex(real, imag);
    }
    return qn_obj_new_float(real);
}
