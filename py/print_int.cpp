// Integers as text: the digit routine behind printing and formatting, and
// integer output with the printer's sign, prefix, width and precision rules.
#include <cstring>

#include "py/objint.h"
#include "py/print.h"
#include "py/runtime.h"

// Writes in pieces of up to 16 bytes, so a count of 40 goes out as 16, 16 and 8. A zero or
// negative count writes nothing, which lets callers pass a padding they have not tested.
static void print_repeated(const qn_print_t *print, char c, int n) {
    char chunk[16];
    memset(chunk, c, sizeof(chunk));
    while (n > 0) {
        int k = n < (int)sizeof(chunk) ? n : (int)sizeof(chunk);
        print->print_strn(print->data, chunk, (size_t)k);
        n -= k;
    }
}

// An upper bound, not the exact size: the base's logarithm is rounded down, so the digit count can
// only come out too high. For 32 bits in base 10, each digit counts as 3 bits, giving 32 / 3 + 1 =
// 11 digits, and the 3 added at the end leave room for the sign and the NUL.
size_t qn_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // Base 1 would give a logarithm of 0 and a division by zero below, and __builtin_clz is
    // undefined for 0.
    if (base < 2) {
        base = 2;
    }
    unsigned log2_floor = 31 - (unsigned)__builtin_clz((unsigned)base);
    size_t num_digits = num_bits / log2_floor + 1;
    size_t num_commas = comma != 0 ? (num_digits + 1) / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3;
}

// The text may begin anywhere in *buf: small ints end at the buffer's last byte, long ints start
// at its first. Callers read from the returned pointer and release *buf if it was replaced by a
// heap block.
char *qn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, qn_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    if (prefix == nullptr) {
        prefix = "";
    }
    if (qn_obj_is_bool(self_in)) {
        self_in = qn_obj_new_small_int(self_in == qn_const_true ? 1 : 0);
    }
    if (qn_obj_is_small_int(self_in)) {
        size_t needed = qn_int_format_size(32, base, prefix, comma);
        if (needed > *buf_size) {
            *buf = (char *)m_malloc_without_collect(needed);
            *buf_size = needed;
        }
        // Written backwards from the end of the buffer.
        qn_int_t v = qn_obj_small_int_value(self_in);
        // Negating as unsigned avoids signed overflow at the most negative value.
        uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
        unsigned group = base == 10 ? 3 : 4;
        char *end = *buf + *buf_size - 1;
        char *s = end;
        *s = '\0';
        if (base == 10 && comma == 0) {
            // The common case, with a constant divisor.
            do {
                *--s = (char)('0' + mag % 10);
                mag /= 10;
            } while (mag != 0);
        } else if (comma == 0 && (base & (base - 1)) == 0) {
            // For a power of two, masking and shifting replace division: base 16 takes 4 bits per
            // digit with mask 15.
            unsigned shift = (unsigned)__builtin_ctz((unsigned)base);
            do {
                unsigned d = mag & ((unsigned)base - 1);
                mag >>= shift;
                *--s = (char)(d < 10 ? '0' + d : base_char + d - 10);
            } while (mag != 0);
        } else {
            size_t n_out = 0;
            do {
                unsigned d = mag % (unsigned)base;
                mag /= (unsigned)base;
                // Tested before each digit and counting digits only, so a separator never leads
                // the number: 123 gets none, 1234567 becomes 1,234,567.
                if (comma != 0 && n_out > 0 && n_out % group == 0) {
                    *--s = comma;
                }
                *--s = (char)(d < 10 ? '0' + d : base_char + d - 10);
                ++n_out;
            } while (mag != 0);
        }
        // Since writing runs backwards, the prefix goes in before the sign and ends up after it,
        // as in -0xff.
        if (prefix[0] != '\0') {
            size_t prefix_len = strlen(prefix);
            s -= prefix_len;
            memcpy(s, prefix, prefix_len);
        }
        if (v < 0) {
            *--s = '-';
        }
        *fmt_size = (size_t)(end - s);
        return s;
    }
    if (!qn_obj_is_long_int(self_in)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(self_in));
    }
    // The digits live inside the int's own record, which only a pointer to
    // its start keeps alive: this stack slot holds one while the buffers are
    // allocated, even when the caller no longer holds the int.
    qn_obj_t volatile keep = self_in;
    const mpz_t *z = &((const qn_obj_int_t *)self_in)->mpz;
    // Keeps the bit count below half the size_t range, so that the size estimate, up to one digit
    // per bit plus separators, cannot wrap to a small buffer.
    if (z->len > ((size_t)-1) / (2 * MPZ_DIG_SIZE)) {
        m_malloc_fail((size_t)-1);
    }
    size_t needed = qn_int_format_size(MPZ_DIG_SIZE * z->len, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = (char *)m_malloc_without_collect(needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    (void)keep;
    return *buf;
}

// Output takes one of two forms: sign, prefix and digits as a single padded text, or sign and
// prefix first with the fill between them and the digits. Returns the number of characters,
// padding included.
int qn_print_qn_int(const qn_print_t *print, qn_obj_t x, int base, int base_char, unsigned int flags, char fill,
                    int width, int prec) {
    if (qn_obj_is_bool(x)) {
        x = qn_obj_new_small_int(x == qn_const_true ? 1 : 0);
    } else if (!qn_obj_is_int(x)) {
        qn_obj_t as_int = qn_unary_op(QN_UNARY_OP_INT_MAYBE, x);
        // A null result is not yet an error, because floats have a conversion of their own.
        if (as_int == QN_OBJ_NULL && qn_obj_is_float(x)) {
            as_int = qn_obj_new_int_from_float(qn_obj_float_get(x));
        }
        if (as_int == QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(x));
        }
        x = as_int;
    }
    // With right-aligned zero fill, precision and width both ask for leading zeros, so the larger
    // becomes the width: width 5 with precision 8 gives width 8.
    if (!(flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    bool negative = qn_obj_is_small_int(x) ? qn_obj_small_int_value(x) < 0 : qn_obj_int_sign(x) < 0;
    char sign = 0;
    if (negative) {
        sign = '-';
    } else if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    char prefix[3] = {0, 0, 0};
    if (flags & PF_FLAG_SHOW_PREFIX) {
        char letter = 0;
        if (base == 2) {
            letter = (char)(base_char + ('b' - 'a'));
        } else if (base == 8) {
            // Without the letter flag the second character stays NUL, so the octal prefix is a
            // bare 0.
            letter = (flags & PF_FLAG_SHOW_OCTAL_LETTER) ? (char)(base_char + ('o' - 'a')) : 0;
        } else if (base == 16) {
            letter = (char)(base_char + ('x' - 'a'));
        }
        if (base == 2 || base == 8 || base == 16) {
            prefix[0] = '0';
            prefix[1] = letter;
        }
    }
    // Zeros demanded by the precision belong between sign and digits. Precision 0 or 1 changes
    // nothing, as even the value 0 yields one digit.
    if (prec > 1) {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    }
    bool after_sign = (flags & PF_FLAG_PAD_AFTER_SIGN) != 0;
    // The separator character is packed into the flags above the flag bits; zero means no
    // grouping.
    char comma = (char)((flags >> PF_FLAG_SEP_POS) & 0xFF);

    // Without fill after the sign, sign and prefix travel with the digits;
    // a negative value's '-' is put there by the digit routine.
    char lead[4] = {0, 0, 0, 0};
    if (!after_sign && sign != 0 && !negative) {
        lead[0] = sign;
    }
    strcat(lead, prefix);
    // Enough for a small int in plain decimal, whose estimate is 14 bytes; longer results move to
    // the heap.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str = qn_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, after_sign ? "" : lead, (char)base_char,
                                     comma);
    // The '-' is written separately below, so it is dropped from the digits here.
    if (after_sign && negative) {
        ++str;
        --fmt_size;
    }

    int chars = 0;
    if (!after_sign) {
        chars = qn_print_strn(print, str, fmt_size, flags, fill, width);
    } else {
        size_t prefix_len = strlen(prefix);
        int lead_len = (sign != 0 ? 1 : 0) + (int)prefix_len;
        int zeros = prec > (int)fmt_size ? prec - (int)fmt_size : 0;
        int before = 0, after = 0;
        // For -42 with precision 5 and width 10, zeros is 3 and pad is 10 - (1 + 3 + 2) = 4,
        // giving four blanks and then -00042.
        if (prec > 1) {
            // The sign, prefix and zero-filled digits form one block that is
            // aligned with blanks.
            int pad = width - (lead_len + zeros + (int)fmt_size);
            if (pad > 0) {
                if (flags & PF_FLAG_LEFT_ADJUST) {
                    after = pad;
                } else if (flags & PF_FLAG_CENTER_ADJUST) {
                    // An odd blank goes to the right: 5 splits into 2 and 3.
                    before = pad / 2;
                    after = pad - before;
                } else {
                    before = pad;
                }
            }
            print_repeated(print, ' ', before);
        }
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
        }
        if (prefix_len != 0) {
            print->print_strn(print->data, prefix, prefix_len);
        }
        print_repeated(print, '0', zeros);
        chars = before + lead_len + zeros;
        if (prec > 1) {
            print->print_strn(print->data, str, fmt_size);
            print_repeated(print, ' ', after);
            chars += (int)fmt_size + after;
        } else {
            // Sign and prefix have already used part of the width: -42 in width 6 leaves 5 columns
            // for the digits and their fill.
            chars += qn_print_strn(print, str, fmt_size, flags, fill, width - lead_len);
        }
    }
    // Frees through buf, since str may point into the middle of the block.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return chars;
}
