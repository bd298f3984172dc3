// Float to text.  A boxed float keeps 30 of its 32 bits, so the value stands
// for the four singles that share those bits; its shortest text is the
// shortest decimal that parses back into that group, and of those the one
// nearest the value.  All digit work is exact integer arithmetic: the value
// and the bounds of its group are scaled once to nine-digit integers, and
// every precision is rounded from those.
#include "py/formatfloat.h"

#include <cstring>

#include "py/parsedecimal.h"
#include "py/print.h"

static constexpr uint32_t pow10_table[10] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
};

// A decimal d * 10^pos.
struct decimal_t {
    uint32_t d;
    int pos;
};

// A positive value scaled to nine digits: x is the decimal exponent of its
// leading digit and w = floor(2 * value / 10^(x - 8)), so that ties are
// visible when rounding to fewer digits.
struct scaled_t {
    int x;
    uint64_t w;
    bool inexact;
};

static int bit_length(uint32_t v) {
    return v ? 32 - __builtin_clz(v) : 0;
}

static int digit_count(uint32_t d) {
    int n = 1;
    while (n < 10 && d >= pow10_table[n]) {
        ++n;
    }
    return n;
}

// The value of the non-negative finite single with these bits, as m * 2^k.
// The all-ones exponent gives 2^128, the first value past the largest float.
static void float_parts(uint32_t bits, uint32_t *m, int *k) {
    uint32_t biased = bits >> 23;
    *m = bits & 0x7FFFFFu;
    *k = -149;
    if (biased != 0) {
        *m |= 0x800000u;
        *k = (int)biased - 150;
    }
}

// The midpoint of two adjacent singles, as s * 2^q.
static void midpoint(uint32_t low_bits, uint64_t *s, int *q) {
    uint32_t m1, m2;
    int k1, k2;
    float_parts(low_bits, &m1, &k1);
    float_parts(low_bits + 1, &m2, &k2);
    int kmin = k1 < k2 ? k1 : k2;
    *s = ((uint64_t)m1 << (k1 - kmin)) + ((uint64_t)m2 << (k2 - kmin));
    *q = kmin - 1;
}

static void scale_value(uint32_t bits, scaled_t *out) {
    uint32_t m;
    int k;
    float_parts(bits, &m, &k);
    // floor(log2 v) * log10(2), corrected below by comparing with powers of
    // ten.
    int top = bit_length(m) - 1 + k;
    int x = (top * 78913) >> 18;
    for (int tries = 0; tries < 4; ++tries) {
        out->w = qn_decimal_scale_floor(m, k + 1, 8 - x, &out->inexact);
        if (out->w >= 2000000000u) {
            ++x;
        } else if (out->w < 200000000u) {
            --x;
        } else {
            break;
        }
    }
    out->x = x;
}

// Nearest integer to (w + fraction) / (2 * 10^k), ties to even.
static uint64_t round_half_even(uint64_t w, int k, bool inexact) {
    uint64_t unit = (uint64_t)pow10_table[k] * 2;
    uint64_t a = w / unit, b = w % unit;
    uint64_t half = pow10_table[k];
    if (b > half || (b == half && (inexact || (a & 1)))) {
        ++a;
    }
    return a;
}

static decimal_t strip_zeros(uint64_t d, int pos) {
    while (d != 0 && d % 10 == 0) {
        d /= 10;
        ++pos;
    }
    return {(uint32_t)d, pos};
}

// The value rounded to n significant digits (n may be 0 or negative for
// fixed notation of small values, giving 0 or one unit of the next place).
static decimal_t round_digits(const scaled_t &v, int n) {
    int t = v.x - 8;
    if (n < 0) {
        return {0, 0};
    }
    int k = 9 - n;
    return strip_zeros(round_half_even(v.w, k, v.inexact), t + k);
}

// The shortest decimal that parses back into the group of bits, nearest the
// value.  Nine digits always suffice for a single.
static decimal_t shortest_digits(uint32_t bits, const scaled_t &v) {
    uint32_t group_low = bits & ~3u, group_high = group_low | 3u;
    uint64_t s_low, s_high;
    int q_low, q_high;
    // A value exactly on the lower midpoint rounds to the even group_low and
    // belongs to the group; one on the upper midpoint rounds away.
    midpoint(group_low - 1, &s_low, &q_low);
    midpoint(group_high, &s_high, &q_high);
    int t = v.x - 8;
    bool low_inexact, high_inexact;
    uint64_t low = qn_decimal_scale_floor(s_low, q_low, -t, &low_inexact);
    uint64_t high = qn_decimal_scale_floor(s_high, q_high, -t, &high_inexact);
    for (int n = 1; n <= 9; ++n) {
        int k = 9 - n;
        uint64_t unit = pow10_table[k];
        uint64_t d_min = low / unit + ((low % unit) != 0 || low_inexact ? 1 : 0);
        uint64_t high_ceil = high / unit + ((high % unit) != 0 || high_inexact ? 1 : 0);
        if (high_ceil == 0 || d_min > high_ceil - 1) {
            continue;
        }
        uint64_t d_max = high_ceil - 1;
        uint64_t d = round_half_even(v.w, k, v.inexact);
        if (d < d_min) {
            d = d_min;
        } else if (d > d_max) {
            d = d_max;
        }
        return strip_zeros(d, t + k);
    }
    return round_digits(v, 9);
}

// Builds text in a fixed buffer, never past its capacity.
struct text_t {
    char *buf;
    int len;
    int cap;
};

static void put(text_t *t, char c) {
    if (t->len < t->cap) {
        t->buf[t->len] = c;
    }
    ++t->len;
}

static void put_str(text_t *t, const char *s) {
    while (*s) {
        put(t, *s++);
    }
}

// The digits of a decimal and the power of ten of its leading digit.
struct digits_t {
    char text[12];
    int n;
    int lead;
};

static void to_digits(decimal_t dec, digits_t *out) {
    if (dec.d == 0) {
        out->text[0] = '0';
        out->n = 1;
        out->lead = 0;
        return;
    }
    out->n = digit_count(dec.d);
    uint32_t d = dec.d;
    for (int i = out->n - 1; i >= 0; --i) {
        out->text[i] = (char)('0' + d % 10);
        d /= 10;
    }
    out->lead = dec.pos + out->n - 1;
}

// The digit at power-of-ten position p.
static char digit_at(const digits_t &ds, int p) {
    int index = ds.lead - p;
    return index >= 0 && index < ds.n ? ds.text[index] : '0';
}

static void layout_exponent(text_t *t, const digits_t &ds, int frac_digits, char e_char) {
    put(t, ds.text[0]);
    if (frac_digits > 0) {
        put(t, '.');
        for (int i = 1; i <= frac_digits; ++i) {
            put(t, i < ds.n ? ds.text[i] : '0');
        }
    }
    put(t, e_char);
    int e = ds.lead;
    put(t, e < 0 ? '-' : '+');
    if (e < 0) {
        e = -e;
    }
    if (e >= 100) {
        put(t, (char)('0' + e / 100));
    }
    put(t, (char)('0' + e / 10 % 10));
    put(t, (char)('0' + e % 10));
}

static void layout_fixed(text_t *t, const digits_t &ds, int frac_digits) {
    if (ds.lead < 0) {
        put(t, '0');
    } else {
        for (int p = ds.lead; p >= 0; --p) {
            put(t, digit_at(ds, p));
        }
    }
    if (frac_digits > 0) {
        put(t, '.');
        for (int p = -1; p >= -frac_digits; --p) {
            put(t, digit_at(ds, p));
        }
    }
}

static int fixed_length(const digits_t &ds, int frac_digits) {
    return (ds.lead < 0 ? 1 : ds.lead + 1) + (frac_digits > 0 ? frac_digits + 1 : 0);
}

// The digits of a finite non-negative value; a boxed zero group (zero and
// the three smallest subnormals) is zero.
struct number_t {
    bool zero;
    scaled_t scaled;
    decimal_t shortest;
    int shortest_len;
};

static decimal_t digits_for(const number_t &num, int n) {
    if (num.zero) {
        return {0, 0};
    }
    if (n >= num.shortest_len) {
        return num.shortest;
    }
    return round_digits(num.scaled, n);
}

static void format_general(text_t *t, const number_t &num, int prec, bool shortest_mode, char e_char) {
    int digits = prec < 1 ? 1 : prec;
    int max_exp_zeros = shortest_mode ? 16 : digits;
    if (max_exp_zeros > t->cap - 3) {
        max_exp_zeros = t->cap - 3;
    }
    digits_t ds;
    to_digits(digits_for(num, digits), &ds);
    if (ds.lead < -4 || ds.lead >= max_exp_zeros) {
        layout_exponent(t, ds, ds.n - 1, e_char);
    } else {
        int frac = ds.n - 1 - ds.lead;
        layout_fixed(t, ds, frac > 0 ? frac : 0);
    }
}

static void format_finite(text_t *t, uint32_t bits, char mode, int prec, char e_char) {
    number_t num;
    num.zero = bits < 4;
    if (!num.zero) {
        scale_value(bits, &num.scaled);
        num.shortest = shortest_digits(bits, num.scaled);
        num.shortest_len = digit_count(num.shortest.d);
    }
    bool shortest_mode = prec == QN_FLOAT_PREC_SHORTEST;
    if (prec < 0) {
        prec = 6;
    } else if (shortest_mode) {
        prec = 9;
    }
    digits_t ds;
    if (mode == 'e') {
        if (prec > t->cap - 6) {
            prec = t->cap - 6 > 0 ? t->cap - 6 : 0;
        }
        to_digits(digits_for(num, prec + 1), &ds);
        layout_exponent(t, ds, prec, e_char);
        return;
    }
    if (mode == 'f') {
        // The precision shrinks to what the buffer holds; a number whose
        // integer digits alone do not fit is written in general notation.
        int x = num.zero ? 0 : num.scaled.x;
        int int_len = x >= 0 ? x + 1 : 1;
        if (int_len <= t->cap) {
            int room = t->cap - int_len - 1;
            if (prec > room) {
                prec = room > 0 ? room : 0;
            }
            for (;; --prec) {
                to_digits(digits_for(num, x + 1 + prec), &ds);
                if (fixed_length(ds, prec) <= t->cap) {
                    layout_fixed(t, ds, prec);
                    return;
                }
                if (prec == 0) {
                    break;
                }
            }
        }
    }
    format_general(t, num, prec, shortest_mode, e_char);
}

int qn_format_float(qn_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign_char) {
    if (buf_size == 0) {
        return 0;
    }
    char scratch[64];
    size_t cap = buf_size - 1 < sizeof(scratch) ? buf_size - 1 : sizeof(scratch);
    text_t t = {scratch, 0, (int)cap};
    uint32_t bits = qn_float_bits(f);
    bool upper = fmt == 'E' || fmt == 'F' || fmt == 'G';
    char mode = (char)(fmt | 0x20);
    if (mode != 'e' && mode != 'f') {
        mode = 'g';
    }
    bool is_nan = f != f;
    if (!is_nan && (bits & 0x80000000u)) {
        put(&t, '-');
    } else if (sign_char) {
        put(&t, sign_char);
    }
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (is_nan) {
        put_str(&t, upper ? "NAN" : "nan");
    } else if (magnitude == 0x7F800000u) {
        put_str(&t, upper ? "INF" : "inf");
    } else {
        // The layouts measure against the room left after the sign.
        text_t body = {t.buf + t.len, 0, t.cap - t.len};
        format_finite(&body, magnitude, mode, prec, upper ? 'E' : 'e');
        t.len += body.len;
    }
    int len = t.len < t.cap ? t.len : t.cap;
    memcpy(buf, scratch, len);
    buf[len] = '\0';
    return len;
}

int qn_print_float(const qn_print_t *print, qn_float_t f, char fmt, unsigned int flags, char fill, int width,
                   int prec) {
    // Room for the formatted text and what the flags append.
    char buf[33 + 3];
    char sign = (flags & PF_FLAG_SHOW_SIGN) ? '+' : (flags & PF_FLAG_SPACE_SIGN) ? ' ' : 0;
    int len = qn_format_float(f, buf, 33, fmt, prec, sign);
    if (flags & PF_FLAG_ALWAYS_DECIMAL) {
        bool has_point = false;
        for (int i = 0; i < len; ++i) {
            char c = (char)(buf[i] | 0x20);
            if (buf[i] == '.' || c == 'e' || c == 'n') {
                has_point = true;
                break;
            }
        }
        if (!has_point) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }
    const char *text = buf;
    int printed = 0;
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && len > 0 && buf[0] < '0') {
        // The sign goes before the fill.
        print->print_strn(print->data, buf, 1);
        ++text;
        --len;
        --width;
        printed = 1;
    }
    return printed + qn_print_strn(print, text, len, flags, fill, width);
}
