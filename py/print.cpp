// The printer: aligned text, formatted output and the console printers.
#include "py/print.h"

#include <cstring>

#include "py/misc.h"
#include "py/qstr.h"

// Both arrays hold 16 fill characters, the length that qn_print_strn states for them; the
// terminating zero is not part of the pattern.
static const char blanks[] = "                ";
static const char zeros[] = "0000000000000000";

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    qn_hal_stdout_tx_strn_cooked(str, len);
}

// Emits n fill characters taken cyclically from pattern, starting at *pos,
// in chunks no longer than the pattern.
static void emit_fill(const qn_print_t *print, const char *pattern, int pattern_len, int *pos, int n) {
    // With the pattern "000,", a position of 2 and n of 5, the first chunk is "0," and the second
    // "000". The position ends at 3, so a later call would go on with the comma.
    while (n > 0) {
        int chunk = pattern_len - *pos;
        if (chunk > n) {
            chunk = n;
        }
        print->print_strn(print->data, pattern + *pos, chunk);
        *pos = (*pos + chunk) % pattern_len;
        n -= chunk;
    }
}

const qn_print_t qn_plat_print = {nullptr, plat_print_strn};

// Programs cannot replace sys.stdout yet, so it is the console.
const qn_print_t qn_sys_stdout_print = {nullptr, plat_print_strn};

int qn_print_str(const qn_print_t *print, const char *str) {
    size_t len = strlen(str);
    // The printer's function is not called for an empty string.
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

int qn_print_strn(const qn_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width) {
    // A length that does not fit an int gets no padding, which keeps the cast in the subtraction
    // valid. Text longer than the width gives a negative pad and is printed whole: width is a
    // minimum.
    int pad = (len >= (size_t)INT32_MAX) ? 0 : width - (int)len;
    if (pad <= 0) {
        if (len) {
            print->print_strn(print->data, str, len);
        }
        return (int)len;
    }
    // The grouping character travels in one byte of the flags; 0 means no grouping.
    char sep = (char)((flags >> PF_FLAG_SEP_POS) & 0xFF);
    const char *pattern;
    int pattern_len;
    char single[1] = {fill};
    if (fill == ' ') {
        pattern = blanks;
        pattern_len = 16;
    } else if (fill == '0' && sep == 0) {
        pattern = zeros;
        pattern_len = 16;
    } else if (fill == '0' && sep == ',' && !(flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST))) {
        pattern = "000,";
        pattern_len = 4;
    } else if (fill == '0' && sep == '_' && !(flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST))) {
        pattern = "0000_";
        pattern_len = 5;
    } else {
        // Any other fill is sent one character per call. Zeros with a separator also end up here
        // when the text is centred or left-adjusted, so such a fill has no separators in it.
        pattern = single;
        pattern_len = 1;
    }
    int pos = 0;
    if (pattern_len == 4 || pattern_len == 5) {
        // Grouping continues into a fill that goes before the digits; it
        // must not start with a separator.
        if (width % pattern_len == 0) {
            ++width;
            ++pad;
        }
        // Picks the start so that the pattern ends on a separator just before the text. For "123"
        // in width 8 with commas, the width becomes 9 and the pad 6; 9 % 4 is 1, so the fill
        // starts at 2 and the result is "0,000,123".
        pos = (pattern_len - 1) - (width % pattern_len);
    }
    int before = pad, after = 0;
    // An odd pad puts the extra character after the text: 5 splits into 2 and 3. Centring wins if
    // both adjust flags are set.
    if (flags & PF_FLAG_CENTER_ADJUST) {
        before = pad / 2;
        after = pad - before;
    } else if (flags & PF_FLAG_LEFT_ADJUST) {
        before = 0;
        after = pad;
    }
    emit_fill(print, pattern, pattern_len, &pos, before);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    emit_fill(print, pattern, pattern_len, &pos, after);
    // This may be one more than the width asked for, when grouping had to widen the field.
    return width;
}

static int print_unsigned(const qn_print_t *print, uint32_t value, int base, char letter_a, const char *sign, const char *prefix,
                   unsigned int flags, char fill, int width) {
    char buf[48];
    char *end = buf + sizeof(buf);
    char *p = end;
    // Digits are produced from the lowest up, so they are stored backwards from the end of the
    // buffer. Testing after the first round makes 0 print as one digit.
    do {
        unsigned digit = value % base;
        *--p = (char)(digit < 10 ? '0' + digit : letter_a + digit - 10);
        value /= base;
    } while (value);
    size_t prefix_len = strlen(prefix);
    size_t sign_len = strlen(sign);
    if (flags & PF_FLAG_LEFT_ADJUST) {
        // Zeros after the digits would change the number.
        fill = ' ';
    }
    if (fill == '0') {
        // The sign and prefix come before the zero fill.
        if (sign_len) {
            print->print_strn(print->data, sign, sign_len);
        }
        if (prefix_len) {
            print->print_strn(print->data, prefix, prefix_len);
        }
        // What has been printed already is taken off the width. For -42 in width 6, the sign goes
        // out first and "42" is filled to 5, giving "-00042" and a total of 6.
        int chars = (int)(sign_len + prefix_len);
        return chars + qn_print_strn(print, p, end - p, flags, fill, width - chars);
    }
    // With any other fill, sign and prefix are put directly before the digits and padded as one
    // piece, so -42 in width 6 has three spaces before the sign. The buffer has room: 32 bits need
    // at most 10 decimal digits.
    p -= prefix_len;
    memcpy(p, prefix, prefix_len);
    p -= sign_len;
    memcpy(p, sign, sign_len);
    return qn_print_strn(print, p, end - p, flags, fill, width);
}

// Text of at most prec bytes when a precision was given.
static int print_text(const qn_print_t *print, const char *text, size_t len, int prec, unsigned int flags, char fill,
               int width) {
    if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
    }
    return qn_print_strn(print, text, len, flags, fill, width);
}

// Handles one character and returns false at the first that is no flag, which ends the caller's
// loop, also at the end of the format. In "%05d" the 0 is taken as a flag and the 5 is left for
// the width.
bool qn_print_parse_flag(char c, unsigned int *flags, char *fill) {
    if (c == '-') {
        *flags |= PF_FLAG_LEFT_ADJUST;
    } else if (c == '+') {
        *flags |= PF_FLAG_SHOW_SIGN;
    } else if (c == ' ') {
        *flags |= PF_FLAG_SPACE_SIGN;
    } else if (c == '0') {
        *flags |= PF_FLAG_PAD_AFTER_SIGN;
        *fill = '0';
    } else {
        return false;
    }
    return true;
}

// Sends plain text between conversions in one piece and returns the total printed, padding
// included. Arguments are taken strictly in format order, so each conversion must read exactly the
// type that the caller passed.
int qn_vprintf(const qn_print_t *print, const char *fmt, va_list args) {
    int chars = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, f - fmt);
            chars += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // the '%'
        unsigned int flags = 0;
        char fill = ' ';
        while (qn_print_parse_flag(*fmt, &flags, &fill)) {
            ++fmt;
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        // -1 stands for no precision given. A point without digits means 0, and a negative value
        // passed for the star is also raised to 0.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        // The letter is accepted but does not change how the argument is read.
        if (*fmt == 'l') {
            ++fmt;
        }
        // A format that ends inside a conversion stops here, with nothing printed for the
        // unfinished part.
        if (*fmt == '\0') {
            break;
        }
        char conv = *fmt++;
        switch (conv) {
            case 'b': {
                bool value = va_arg(args, int) != 0;
                chars += qn_print_strn(print, value ? "true" : "false", value ? 4 : 5, flags, fill, width);
                break;
            }
            case 'c': {
                char c = (char)va_arg(args, int);
                chars += qn_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                size_t len;
                const char *text = (const char *)qstr_data(va_arg(args, qstr), &len);
                chars += print_text(print, text, len, prec, flags, fill, width);
                break;
            }
            case 's': {
                const char *text = va_arg(args, const char *);
                if (text == nullptr) {
                    text = "(null)";
                }
                // The length is measured before the precision cuts it, so the text must end in a
                // zero even when a precision is given.
                chars += print_text(print, text, strlen(text), prec, flags, fill, width);
                break;
            }
            case 'S': {
                qn_rom_error_text_t msg = va_arg(args, qn_rom_error_text_t);
                char buf[QUARN_ERROR_TEXT_MAX_LEN + 1];
                decompress(msg, buf);
                chars += print_text(print, buf, strlen(buf), prec, flags, fill, width);
                break;
            }
            case 'd': {
                int value = va_arg(args, int);
                const char *sign = "";
                uint32_t magnitude = (uint32_t)value;
                if (value < 0) {
                    sign = "-";
                    // Negating as unsigned also works for the lowest int: -2147483648 becomes
                    // 2147483648, which an int could not hold.
                    magnitude = 0u - magnitude;
                } else if (flags & PF_FLAG_SHOW_SIGN) {
                    sign = "+";
                } else if (flags & PF_FLAG_SPACE_SIGN) {
                    sign = " ";
                }
                chars += print_unsigned(print, magnitude, 10, 'a', sign, "", flags, fill, width);
                break;
            }
            case 'u':
                chars += print_unsigned(print, va_arg(args, unsigned int), 10, 'a', "", "", flags, fill, width);
                break;
            case 'x':
            case 'X':
                chars += print_unsigned(print, va_arg(args, unsigned int), 16, conv == 'x' ? 'a' : 'A', "", "", flags,
                                        fill, width);
                break;
            case 'p':
            case 'P':
                chars += print_unsigned(print, (uint32_t)(uintptr_t)va_arg(args, void *), 16, conv == 'p' ? 'a' : 'A',
                                        "", "0x", flags, fill, width);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // A variable argument of type float arrives as a double, so it is read as one and
                // converted back.
                chars += qn_print_float(print, (qn_float_t)va_arg(args, double), conv, flags, fill, width, prec);
                break;
            default:
                // An unknown letter is printed as it is and takes no argument. This is also how
                // "%%" prints a percent sign.
                print->print_strn(print->data, &conv, 1);
                chars += 1;
                break;
        }
    }
    return chars;
}

int qn_printf(const qn_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = qn_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

int qn_vcprintf(const qn_print_t *print, qn_rom_error_text_t fmt, va_list args) {
    char buf[QUARN_ERROR_TEXT_MAX_LEN + 1];
    // The format is unpacked into a local buffer, which has to last until qn_vprintf returns. An
    // %S argument is unpacked into a second buffer there, so both texts can be in use at once.
    decompress(fmt, buf);
    return qn_vprintf(print, buf, args);
}

int qn_cprintf(const qn_print_t *print, qn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = qn_vcprintf(print, fmt, ap);
    va_end(ap);
    return n;
}
