// The % operator and str.format.
//
// Both write straight into one result buffer; only %s, %r and converted
// format arguments go through a temporary buffer first.
#include <cstring>

#include "py/objstr.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/unicode.h"

// An interned string is a bare qstr word with no heap object, so it is ruled out before any type
// is read. Subclasses of bytes count as bytes too.
static bool is_bytes_value(qn_obj_t o) {
    return !qn_obj_is_qstr(o) && qn_obj_is_str_or_bytes(o) && qn_obj_is_subclass_fast(qn_obj_get_type(o), &qn_type_bytes);
}

// Bools count as integers here, but the int test matches only the exact type. Instances of int
// subclasses must be unwrapped first, as format_field does.
static bool is_int_like(qn_obj_t o) {
    return qn_obj_is_small_int(o) || qn_obj_is_bool(o) || qn_obj_is_type(o, &qn_type_int);
}

// Text of at most n characters of valid UTF-8 (or n bytes when by_byte).
static size_t truncate_chars(const char *text, size_t len, int n, bool by_byte) {
    // A negative n means no limit. Each character takes at least one byte, so an n of at least the
    // byte length cannot cut anything and the text is not scanned.
    if (n < 0 || (size_t)n >= len) {
        return len;
    }
    if (by_byte) {
        return (size_t)n;
    }
    const uint8_t *p = (const uint8_t *)text;
    // The cut lands on a character boundary, so the result stays valid UTF-8: for the six bytes of
    // "héllo" and n = 2 this returns 3, because é takes two bytes.
    return (size_t)(utf8_skip_chars(p, p + len, (size_t)n) - p);
}

// Decimal digits of a width or precision; a value that would not fit an int
// is refused rather than wrapped.
static const char *parse_count(const char *p, const char *top, int *out) {
    // With no digit at p the count is 0 and p comes back unchanged, so "%d" gets width 0 and "%.f"
    // gets precision 0.
    int n = 0;
    while (p < top && *p >= '0' && *p <= '9') {
        // The test runs before the multiplication, so n * 10 + 9 always fits. The largest count
        // accepted is 2147483639; for 2147483640, n is already 214748364 at the last digit, one
        // above the bound 214748363, and the error is raised.
        if (n > (INT32_MAX - 9) / 10) {
            qn_raise_ValueError(QN_ERROR_TEXT("width or precision too big"));
        }
        n = n * 10 + (*p++ - '0');
    }
    *out = n;
    return p;
}

// The one character c (a code point of the template's kind) as text.
static void print_char(const qn_print_t *print, bool bytes, qn_int_t c, unsigned int flags, char fill, int width) {
    // The template's kind sets the range: a bytes template takes 0 to 255 and emits one raw byte,
    // a str template takes a code point and emits its UTF-8 form.
    if (bytes) {
        if (c < 0 || c > 255) {
            qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("%%c arg not in range(256)"));
        }
        char b = (char)c;
        qn_print_strn(print, &b, 1, flags, fill, width);
        return;
    }
    if (c < 0 || c > 0x10FFFF) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("%%c arg not in range(0x110000)"));
    }
    // The range check above must come first: a code point up to 0x10FFFF needs at most four bytes,
    // which is exactly what this buffer holds.
    uint8_t utf8[4];
    size_t n = utf8_encode((uint32_t)c, utf8);
    qn_print_strn(print, (const char *)utf8, n, flags, fill, width);
}

// The next of the % operator's arguments.
static qn_obj_t next_arg(size_t n_args, const qn_obj_t *args, size_t *arg_i) {
    // Arguments are used strictly left to right through the shared counter. A '*' width or
    // precision advances it as well, so one field can use up to three arguments.
    if (*arg_i >= n_args) {
        qn_raise_TypeError(QN_ERROR_TEXT("format string needs more arguments"));
    }
    return args[(*arg_i)++];
}

// The result is built in a buffer on the stack and moves to the heap only
// when it outgrows it, so a short result costs one allocation: its str.
// The stack buffer is marked fixed, so that no vstr routine would ever free
// it; only the out_ routines below write to the result.
#define FORMAT_STACK_BUF (192)

// stack_buf must hold FORMAT_STACK_BUF bytes and outlive every use of out, because out points into
// it until the first growth.
static void out_init(vstr_t *out, char *stack_buf) {
    vstr_init_fixed_buf(out, FORMAT_STACK_BUF, stack_buf);
}

static void out_grow(vstr_t *out, size_t n) {
    // Once the text is on the heap, the ordinary vstr growth takes over; the code below runs at
    // most once for each result.
    if (!out->fixed_buf) {
        vstr_ensure_extra(out, n);
        return;
    }
    // Guards the doubling below against overflow. The subtraction cannot wrap, since len is at
    // most FORMAT_STACK_BUF while the buffer is still the fixed one.
    if (n > SIZE_MAX / 2 - out->len) {
        m_malloc_fail(SIZE_MAX);
    }
    // Twice the needed size leaves room for later appends: 190 bytes in use and 10 more wanted
    // gives a heap buffer of 400.
    size_t alloc = 2 * (out->len + n);
    char *heap = (char *)m_malloc_without_collect(alloc);
    memcpy(heap, out->buf, out->len);
    out->buf = heap;
    out->alloc = alloc;
    // Clearing the mark goes with the new buffer: finish reads it to choose between copying the
    // text and handing over the heap buffer.
    out->fixed_buf = false;
}

// Extends the text by n bytes and returns where they start. The caller must fill all of them,
// because len already counts them, and must do so before the next append, which may move the
// buffer.
static inline char *out_room(vstr_t *out, size_t n) {
    // Comparing with the free space, rather than adding n to len, keeps a huge n from wrapping; it
    // relies on len never exceeding alloc.
    if (n > out->alloc - out->len) {
        out_grow(out, n);
    }
    char *p = out->buf + out->len;
    out->len += n;
    return p;
}

static inline void out_add(vstr_t *out, const char *str, size_t len) {
    if (len) {
        qn_copy_bytes(out_room(out, len), str, len);
    }
}

// Only reserves space. Unlike out_room it leaves len alone, so the text does not change.
static inline void out_hint(vstr_t *out, size_t n) {
    if (n > out->alloc - out->len) {
        out_grow(out, n);
    }
}

// A str template gives valid UTF-8: its own text, whole characters of the
// texts it prints (precision cuts at characters) and encoded code points.
static qn_obj_t finish(bool bytes, vstr_t *vstr) {
    // Text still in the stack buffer has to be copied, since that buffer dies with the caller's
    // frame. Text that has moved to the heap goes to the vstr constructors further down.
    if (vstr->fixed_buf) {
        if (bytes) {
            // An empty result uses the shared constant object instead of allocating a new one.
            return vstr->len ? qn_obj_new_bytes((const uint8_t *)vstr->buf, vstr->len) : qn_const_empty_bytes;
        }
        return qn_obj_new_str_from_utf8(vstr->buf, vstr->len);
    }
    if (bytes) {
        return qn_obj_new_bytes_from_vstr(vstr);
    }
    return qn_obj_new_str_from_utf8_vstr(vstr);
}

// The print callback: data is the vstr that vstr_printer stored. All printer output thus goes
// through out_add, which knows how to leave the stack buffer.
static void print_to_vstr(void *data, const char *str, size_t len) {
    out_add((vstr_t *)data, str, len);
}

// A printer that appends to out.
static qn_print_t vstr_printer(vstr_t *out) {
    // The printer keeps only a pointer to out, so it stays valid when the text moves to a larger
    // buffer, but not beyond the life of out itself.
    return {out, print_to_vstr};
}

// Arguments are printed straight into the result; the text from start on is
// then cut to the precision and padded to the width where it stands, so no
// temporary buffer is needed.
static void fit_in_place(vstr_t *out, size_t start, int prec, bool by_byte, unsigned int flags, char fill, int width) {
    size_t len = truncate_chars(out->buf + start, out->len - start, prec, by_byte);
    // Drops whatever the precision cut off, so the padding is added directly after the kept text.
    out->len = start + len;
    if (width <= 0 || (size_t)width <= len) {
        return;
    }
    size_t pad = (size_t)width - len;
    // Without an adjust flag all the padding goes in front, which is right alignment. When
    // centring an odd amount the extra byte goes behind: pad = 5 gives 2 before and 3 after.
    size_t before = flags & PF_FLAG_CENTER_ADJUST ? pad / 2 : flags & PF_FLAG_LEFT_ADJUST ? 0 : pad;
    out_room(out, pad);
    // The pointer is taken only after out_room, which may have moved the buffer. For "abcdef" with
    // precision 4, width 6 and centring, len is 4, pad 2 and before 1: "abcd" shifts by one and a
    // fill byte goes on each side.
    char *field = out->buf + start;
    // The old and new places of the text overlap whenever the shift is shorter than the text,
    // hence memmove. It must run before the front fill, which would overwrite the text.
    memmove(field + before, field, len);
    memset(field, fill, before);
    memset(field + before + len, fill, pad - before);
}

qn_obj_t qn_obj_str_modulo_format(qn_obj_t template_obj, size_t n_args, const qn_obj_t *args, qn_obj_t dict) {
    size_t len;
    const char *data = qn_obj_str_get_data(template_obj, &len);
    // The template's kind decides more than the result type: also the type of mapping keys, the
    // range of %c, and whether a %s precision counts bytes or characters.
    bool bytes = is_bytes_value(template_obj);
    const char *top = data + len;
    vstr_t vstr;
    char stack_buf[FORMAT_STACK_BUF];
    out_init(&vstr, stack_buf);
    qn_print_t print = vstr_printer(&vstr);
    size_t arg_i = 0;
    for (const char *p = data; p < top;) {
        if (*p != '%') {
            const char *run = p;
            while (p < top && *p != '%') {
                ++p;
            }
            out_add(&vstr, run, (size_t)(p - run));
            continue;
        }
        const char *start = p++;
        if (p >= top) {
            qn_raise_ValueError(QN_ERROR_TEXT("incomplete format"));
        }
        if (*p == '%') {
            *out_room(&vstr, 1) = '%';
            ++p;
            continue;
        }
        // Null means that no mapping key has supplied the value. It is then taken from args only
        // after the width and precision, so in "%*d" % (5, 7) the 5 becomes the width and the 7 is
        // printed.
        qn_obj_t arg = QN_OBJ_NULL;
        if (*p == '(') {
            if (dict == QN_OBJ_NULL) {
                qn_raise_TypeError(QN_ERROR_TEXT("format needs a dict"));
            }
            // The key is all text up to the first ')'. Parentheses do not nest, and an empty key
            // is looked up like any other.
            const char *key = ++p;
            while (p < top && *p != ')') {
                ++p;
            }
            if (p >= top) {
                qn_raise_ValueError(QN_ERROR_TEXT("incomplete format key"));
            }
            // The key is built in the template's own kind, so a bytes template looks up bytes keys
            // and a str template str keys.
            qn_obj_t key_obj = bytes ? qn_obj_new_bytes((const uint8_t *)key, (size_t)(p - key))
                                     : qn_obj_new_str(key, (size_t)(p - key));
            ++p;
            // The cast is made without a type check, so the caller must pass either null or an
            // object laid out as a qn_obj_dict_t.
            qn_map_elem_t *elem = qn_map_lookup(&((qn_obj_dict_t *)dict)->map, key_obj, QN_MAP_LOOKUP);
            if (elem == nullptr) {
                qn_raise_type_arg(&qn_type_KeyError, key_obj);
            }
            arg = elem->value;
        }
        unsigned int flags = 0;
        char fill = ' ';
        bool alt = false;
        // Flags may come in any order and may repeat. '#' is kept apart in alt because only the
        // octal and hexadecimal conversions below make use of it.
        for (; p < top; ++p) {
            if (*p == '#') {
                alt = true;
            } else if (!qn_print_parse_flag(*p, &flags, &fill)) {
                break;
            }
        }
        if (p >= top) {
            qn_raise_ValueError(QN_ERROR_TEXT("incomplete format"));
        }
        int width = 0;
        // A '*' takes the width from the arguments at this point, ahead of a '*' precision and of
        // the value itself.
        if (*p == '*') {
            qn_int_t w = qn_obj_get_int(next_arg(n_args, args, &arg_i));
            if (w < 0) {
                // A negative width from an argument means left adjustment.
                flags |= PF_FLAG_LEFT_ADJUST;
                w = w == INT32_MIN ? INT32_MAX : -w;
            }
            width = (int)w;
            ++p;
        } else {
            p = parse_count(p, top, &width);
        }
        // Room for the whole field up front: the printer pads in short
        // chunks, and growing the text chunk by chunk would take time
        // quadratic in the width.
        out_hint(&vstr, (size_t)width);
        if (p >= top) {
            qn_raise_ValueError(QN_ERROR_TEXT("incomplete format"));
        }
        // Stays at -1 when the field has no '.', which fit_in_place takes as no limit. A '.'
        // without digits gives 0 instead, so "%.s" prints nothing.
        int prec = -1;
        if (*p == '.') {
            ++p;
            if (p >= top) {
                qn_raise_ValueError(QN_ERROR_TEXT("incomplete format"));
            }
            if (*p == '*') {
                qn_int_t pr = qn_obj_get_int(next_arg(n_args, args, &arg_i));
                // An argument is clamped rather than refused: a negative precision becomes 0 and
                // one beyond the range of int becomes INT32_MAX.
                prec = pr < 0 ? 0 : pr > INT32_MAX ? INT32_MAX : (int)pr;
                ++p;
            } else {
                p = parse_count(p, top, &prec);
            }
        }
        if (p >= top) {
            qn_raise_ValueError(QN_ERROR_TEXT("incomplete format"));
        }
        if (arg == QN_OBJ_NULL) {
            arg = next_arg(n_args, args, &arg_i);
        }
        // Has to wait until the width is known, because a negative '*' width also sets left
        // adjustment. "%-05d" % 7 therefore gives 7 and four spaces.
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // Zeros after the digits would change the number.
            flags &= ~PF_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        char conv = *p++;
        switch (conv) {
            case 'c': {
                if (qn_obj_is_str_or_bytes(arg) || qn_obj_is_type(arg, &qn_type_bytearray)) {
                    size_t arg_len;
                    qn_buffer_info_t info;
                    qn_get_buffer_raise(arg, &info, QN_BUFFER_READ);
                    const uint8_t *arg_data = (const uint8_t *)info.buf;
                    arg_len = info.len;
                    bool arg_is_str = qn_obj_is_str(arg);
                    // The argument must be of the template's kind: str for a str template, bytes
                    // or bytearray for a bytes one. Its length must be one in that kind's unit, so
                    // "é" passes for str although it is two bytes long.
                    if (arg_is_str != !bytes
                        || (arg_is_str ? utf8_charlen(arg_data, arg_len) : arg_len) != 1) {
                        qn_raise_TypeError(QN_ERROR_TEXT("%%c needs int or char"));
                    }
                    qn_print_strn(&print, (const char *)arg_data, arg_len, flags, ' ', width);
                } else if (is_int_like(arg)) {
                    print_char(&print, bytes, qn_obj_get_int(arg), flags, ' ', width);
                } else {
                    qn_raise_TypeError(QN_ERROR_TEXT("%%c needs int or char"));
                }
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // The float is turned into an int object before printing, so the integer printer
                // handles both cases: "%d" % 3.7 prints 3.
                if (qn_obj_is_float(arg)) {
                    arg = qn_obj_new_int_from_float(qn_obj_float_get(arg));
                }
                qn_print_qn_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'o':
            case 'x':
            case 'X':
                if (qn_obj_is_float(arg)) {
                    // Only the decimal conversions truncate floats.
                    qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(arg));
                }
                if (conv == 'o') {
                    qn_print_qn_int(&print, arg, 8, 'a', flags | (alt ? PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER : 0),
                                    fill, width, prec);
                    break;
                }
                qn_print_qn_int(&print, arg, 16, conv == 'x' ? 'a' : 'A', flags | (alt ? PF_FLAG_SHOW_PREFIX : 0), fill,
                                width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // qn_obj_get_float also converts integers, so "%.1f" % 2 prints 2.0.
                qn_print_float(&print, qn_obj_get_float(arg), conv, flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                qn_print_kind_t kind = conv == 'r' ? PRINT_REPR : PRINT_STR;
                // When template and argument are both bytes, the argument's bytes go in as they
                // are instead of as a quoted text form. %r keeps the quoted form.
                if (conv == 's' && bytes && is_bytes_value(arg)) {
                    kind = PRINT_RAW;
                }
                // The start is kept as an offset, not a pointer, because printing the argument may
                // move the buffer.
                size_t field_start = vstr.len;
                qn_obj_print_helper(&print, arg, kind);
                fit_in_place(&vstr, field_start, prec, bytes, flags, ' ', width);
                break;
            }
            default: {
                // The cast makes the byte non-negative for the hexadecimal output. A byte of 0x80
                // or more may be part of a longer character, so '?' stands in for it in the
                // message.
                unsigned char shown = (unsigned char)conv;
                qn_raise_ValueError_varg(QN_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                         shown < 0x80 ? shown : '?', (unsigned)shown, (int)(p - 1 - data));
            }
        }
        (void)start;
    }
    // Leftover arguments are an error only without a mapping: "%s" % (1, 2) is refused here, while
    // a dict may hold keys that the template never names.
    if (dict == QN_OBJ_NULL && arg_i < n_args) {
        qn_raise_TypeError(QN_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return finish(bytes, &vstr);
}

// str.format.

struct format_state_t {
    size_t n_args;
    const qn_obj_t *args;
    // May be null when the call has no keyword arguments; field_value checks this before the
    // lookup.
    qn_map_t *kwargs;
    // The index that the next empty field name takes. Nested specs share this state, so the count
    // continues through them.
    size_t next_auto;
    // 0 before the first field, 1 after automatic, 2 after manual numbering.
    int numbering;
};

// The byte the printers pad with where the fill character is wider than a
// byte; no number's text holds it.
static const char FILL_PLACEHOLDER = '\x01';

// A parsed format spec: the part of a replacement field after the colon.
struct format_spec_t {
    // Zero in fill, align, sign, sep or type means that the spec did not give that part, and
    // format_field_bytes then picks the default for the argument. For width and prec the mark is
    // -1.
    char fill;
    // A fill character beyond ASCII, in UTF-8 (fill_len 0 for an ASCII fill).
    uint8_t fill_len;
    char fill_text[4];
    char align;
    char sign;
    bool alt;
    char sep;
    int width;
    int prec;
    char type;
};

// Never returns, so the switch cases that call it need no break and cannot run on into the code
// after the switch.
QN_NORETURN static void raise_unknown_code(char type, qn_obj_t arg) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             (qstr)qn_obj_get_type(arg)->name);
}

static void format_into(vstr_t *out, const char *p, const char *top, format_state_t *state);

// Finds the value in two stages: the part before the first '.' or '[' picks an argument by
// position or keyword, then the rest is applied left to right. For "0.x[2]" that is argument 0,
// its attribute x, and then item 2 of that.
static qn_obj_t field_value(const char *name, const char *name_end, format_state_t *state) {
    const char *p = name;
    while (p < name_end && *p != '.' && *p != '[') {
        ++p;
    }
    qn_obj_t value;
    // This covers more than "{}": a name that starts with '.' or '[', as in "{.x}", also takes the
    // next automatic argument.
    if (p == name) {
        if (state->numbering == 2) {
            qn_raise_ValueError(
                QN_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        state->numbering = 1;
        size_t index = state->next_auto++;
        if (index >= state->n_args) {
            qn_raise_IndexError_varg(QN_ERROR_TEXT("%q index out of range"), (qstr)QN_QSTR_tuple);
        }
        value = state->args[index];
    } else if (*name >= '0' && *name <= '9') {
        if (state->numbering == 1) {
            qn_raise_ValueError(
                QN_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        state->numbering = 2;
        size_t index = 0;
        for (const char *d = name; d < p; ++d) {
            if (*d < '0' || *d > '9') {
                qn_raise_ValueError(QN_ERROR_TEXT("invalid format specifier"));
            }
            index = index * 10 + (size_t)(*d - '0');
            // Clamping to n_args keeps a long run of digits from overflowing, and the index cannot
            // drop back into range. With two arguments "120" goes 1, then 12 cut to 2, then 20 cut
            // to 2, and the range check refuses it.
            if (index > state->n_args) {
                index = state->n_args;
            }
        }
        if (index >= state->n_args) {
            qn_raise_IndexError_varg(QN_ERROR_TEXT("%q index out of range"), (qstr)QN_QSTR_tuple);
        }
        value = state->args[index];
    } else {
        // Keyword fields leave the numbering mode alone, so they mix with either kind. A zero key
        // is handled like a keyword that was not passed, and both end in the KeyError below.
        qstr key = qstr_find_strn(name, (size_t)(p - name));
        qn_map_elem_t *elem = nullptr;
        if (key != 0 && state->kwargs != nullptr) {
            elem = qn_map_lookup(state->kwargs, qn_obj_new_qstr(key), QN_MAP_LOOKUP);
        }
        if (elem == nullptr) {
            qn_raise_type_arg(&qn_type_KeyError, qn_obj_new_str(name, (size_t)(p - name)));
        }
        value = elem->value;
    }
    // Attribute and item access: .name and [key], where an all-digit key is
    // an integer.
    while (p < name_end) {
        if (*p == '.') {
            const char *attr = ++p;
            while (p < name_end && *p != '.' && *p != '[') {
                ++p;
            }
            if (p == attr) {
                qn_raise_ValueError(QN_ERROR_TEXT("Empty attribute in format string"));
            }
            value = qn_load_attr(value, qstr_from_strn(attr, (size_t)(p - attr)));
        } else if (*p == '[') {
            const char *key = ++p;
            while (p < name_end && *p != ']') {
                ++p;
            }
            if (p == key) {
                qn_raise_ValueError(QN_ERROR_TEXT("Empty attribute in format string"));
            }
            if (p >= name_end) {
                qn_raise_ValueError(QN_ERROR_TEXT("Missing ']' in format string"));
            }
            bool digits = true;
            qn_int_t index = 0;
            for (const char *d = key; d < p; ++d) {
                // The bound keeps index * 10 + 9 within the small int range. A digit run too long
                // for that is used as a string key, just like a key with any other character in
                // it.
                if (*d < '0' || *d > '9' || index > QN_SMALL_INT_MAX / 10 - 1) {
                    digits = false;
                    break;
                }
                index = index * 10 + (*d - '0');
            }
            qn_obj_t key_obj = digits ? qn_obj_new_small_int(index) : qn_obj_new_str(key, (size_t)(p - key));
            value = qn_obj_subscr(value, key_obj, QN_OBJ_SENTINEL);
            ++p;
            // After ']' only another access may follow, so "{0[1]x}" is refused here rather than
            // looked up.
            if (p < name_end && *p != '.' && *p != '[') {
                qn_raise_ValueError(QN_ERROR_TEXT("Only '.' or '[' may follow ']' in format field specifier"));
            }
        } else {
            qn_raise_ValueError(QN_ERROR_TEXT("invalid format specifier"));
        }
    }
    return value;
}

static bool is_align(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Reads the parts in one fixed order: fill and alignment, sign, '#', '0', width, separator,
// precision, type. Each is optional, and anything left over is an error. Nothing in spec points
// back into the text, so the caller may free it afterwards.
static void parse_spec(const char *p, const char *top, qn_obj_t arg, format_spec_t *spec) {
    bool numeric = is_int_like(arg) || qn_obj_is_float(arg);
    spec->fill = 0;
    spec->align = 0;
    spec->sign = 0;
    spec->alt = false;
    spec->sep = 0;
    spec->width = -1;
    spec->prec = -1;
    spec->type = 0;
    spec->fill_len = 0;
    size_t fill_len = p < top ? utf8_lead_len((uint8_t)p[0]) : 0;
    // The length test guarantees that a byte follows the whole fill character before it is read as
    // the alignment.
    if (fill_len > 1 && fill_len <= 4 && top - p > (ptrdiff_t)fill_len && is_align(p[fill_len])) {
        // The printers pad with one byte: a wider fill is put in afterwards.
        spec->fill = FILL_PLACEHOLDER;
        spec->fill_len = (uint8_t)fill_len;
        memcpy(spec->fill_text, p, fill_len);
        spec->align = p[fill_len];
        p += fill_len + 1;
    } else if (top - p >= 2 && is_align(p[1])) {
        spec->fill = p[0];
        spec->align = p[1];
        p += 2;
    } else if (p < top && is_align(*p)) {
        spec->align = *p++;
    }
    if (p < top && (*p == '+' || *p == '-' || *p == ' ')) {
        spec->sign = *p++;
    }
    if (p < top && *p == '#') {
        spec->alt = true;
        ++p;
    }
    if (p < top && *p == '0') {
        // An explicit fill or alignment wins over the '0', so "*<05" still pads with '*' on the
        // right. For a str the '0' sets only the fill: "ab" with "05" gives "ab000".
        if (spec->fill == 0) {
            spec->fill = '0';
        }
        if (spec->align == 0 && numeric) {
            spec->align = '=';
        }
        ++p;
    }
    if (p < top && *p >= '0' && *p <= '9') {
        p = parse_count(p, top, &spec->width);
    }
    if (p < top && (*p == ',' || *p == '_')) {
        spec->sep = *p++;
    }
    if (p < top && *p == '.') {
        ++p;
        // Here a '.' needs at least one digit, unlike in the % operator, where a bare '.' means
        // precision 0.
        if (p >= top || *p < '0' || *p > '9') {
            qn_raise_ValueError(QN_ERROR_TEXT("invalid format specifier"));
        }
        p = parse_count(p, top, &spec->prec);
    }
    if (p < top && strchr("bcdeEfFgGnosxX%", *p) != nullptr) {
        spec->type = *p++;
    }
    if (p != top) {
        qn_raise_ValueError(QN_ERROR_TEXT("invalid format specifier"));
    }
}

// The field's text padded to its width with a fill character wider than a
// byte; the printers pad with single bytes.
static void print_wide_filled(vstr_t *out, const char *text, size_t len, unsigned int flags, const format_spec_t *spec) {
    size_t pad = spec->width > 0 && (size_t)spec->width > len ? (size_t)spec->width - len : 0;
    size_t before = flags & PF_FLAG_CENTER_ADJUST ? pad / 2 : flags & PF_FLAG_LEFT_ADJUST ? 0 : pad;
    for (size_t i = 0; i < pad; ++i) {
        // The text goes in just before the fill with index "before": with pad = 5 and before = 2
        // that makes two fills, the text and three fills.
        if (i == before) {
            out_add(out, text, len);
        }
        out_add(out, spec->fill_text, spec->fill_len);
    }
    // Covers right alignment and a field with no padding, where the loop never meets i == before.
    if (before == pad) {
        out_add(out, text, len);
    }
}

static void format_field_bytes(vstr_t *out, qn_obj_t arg, const format_spec_t *spec);

static void format_field(vstr_t *out, qn_obj_t arg, const format_spec_t *spec) {
    size_t start = out->len;
    // An int subclass instance is formatted as the int it holds.
    qn_obj_t native = qn_obj_cast_to_native_base(arg, &qn_type_int);
    if (native != QN_OBJ_NULL) {
        arg = native;
    }
    // For a number with a wide fill this prints FILL_PLACEHOLDER bytes as padding, which the code
    // below swaps for the real fill character.
    format_field_bytes(out, arg, spec);
    bool numeric = is_int_like(arg) || qn_obj_is_float(arg);
    // Other values, and numbers printed with 'c', already have the wide fill from
    // print_wide_filled. Their text could hold the placeholder byte itself, so they must not be
    // scanned.
    if (spec->fill_len == 0 || !numeric || spec->type == 'c') {
        return;
    }
    // A number's text is ASCII without the placeholder: every placeholder
    // byte is a pad.
    size_t len = out->len - start;
    size_t pads = 0;
    for (size_t i = 0; i < len; ++i) {
        pads += out->buf[start + i] == FILL_PLACEHOLDER;
    }
    // Each placeholder already takes one byte, so it grows by fill_len - 1. For 7 in width 5 with
    // a two-byte fill there are 4 pads and 4 extra bytes, and the field grows from 5 bytes to 9.
    size_t extra = pads * (spec->fill_len - 1);
    out_room(out, extra);
    // Moved from the end backwards, so that the field grows in place.
    char *field = out->buf + start;
    size_t to = len + extra;
    // Going from the end, the write position never falls below the read position, so no byte is
    // overwritten before it has been read. Both reach 0 together.
    for (size_t i = len; i-- > 0;) {
        if (field[i] == FILL_PLACEHOLDER) {
            to -= spec->fill_len;
            memcpy(field + to, spec->fill_text, spec->fill_len);
        } else {
            field[--to] = field[i];
        }
    }
}

static void format_field_bytes(vstr_t *out, qn_obj_t arg, const format_spec_t *spec) {
    qn_print_t print = vstr_printer(out);
    bool numeric = is_int_like(arg) || qn_obj_is_float(arg);
    // Numbers go to the right by default and everything else to the left. '>' sets no flag,
    // because without an adjust flag the padding goes in front.
    char align = spec->align != 0 ? spec->align : numeric ? '>' : '<';
    char fill = spec->fill != 0 ? spec->fill : ' ';
    int width = spec->width < 0 ? 0 : spec->width;
    // Room for the whole field up front (see the % formatter).
    out_hint(out, (size_t)width);
    unsigned int flags = 0;
    if (spec->sign == '+') {
        flags |= PF_FLAG_SHOW_SIGN;
    } else if (spec->sign == ' ') {
        flags |= PF_FLAG_SPACE_SIGN;
    }
    if (align == '<') {
        flags |= PF_FLAG_LEFT_ADJUST;
    } else if (align == '^') {
        flags |= PF_FLAG_CENTER_ADJUST;
    } else if (align == '=') {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    }
    if (spec->sep) {
        // The separator character itself travels in the upper bits of flags. The cast to uint8_t
        // keeps a signed char from spreading into the other bits.
        flags |= (unsigned int)(uint8_t)spec->sep << PF_FLAG_SEP_POS;
    }
    char type = spec->type;
    if (type == 's' && spec->sign) {
        qn_raise_ValueError(QN_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (type == 'c' && spec->sign) {
        qn_raise_ValueError(QN_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }
    if (is_int_like(arg)) {
        int base = 10;
        int base_char = 'a';
        switch (type) {
            case 0:
            case 'd':
            case 'n':
                break;
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                break;
            case 'X':
                base_char = 'A';
                [[fallthrough]];
            case 'x':
                base = 16;
                break;
            case 'c':
                // The character may itself be the placeholder byte, so the swap in format_field
                // cannot be used. It is printed unpadded into a small buffer and then padded with
                // the wide fill directly.
                if (spec->fill_len != 0) {
                    qn_int_t c = qn_obj_get_int(arg);
                    vstr_t text;
                    qn_print_t text_print;
                    vstr_init_print(&text, 4, &text_print);
                    print_char(&text_print, false, c, 0, ' ', 0);
                    print_wide_filled(out, text.buf, text.len, flags, spec);
                    vstr_clear(&text);
                    return;
                }
                print_char(&print, false, qn_obj_get_int(arg), flags, fill, width);
                return;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                // An integer with a float type code joins the float path, where qn_obj_get_float
                // converts it; 3 with ".1f" prints 3.0.
                goto as_float;
            default:
                raise_unknown_code(type, arg);
        }
        if (spec->alt) {
            flags |= PF_FLAG_SHOW_PREFIX | (base == 8 ? PF_FLAG_SHOW_OCTAL_LETTER : 0);
        }
        qn_print_qn_int(&print, arg, base, base_char, flags, fill, width, 0);
        return;
    }
    if (qn_obj_is_float(arg)) {
    as_float:
        char fmt = type;
        switch (type) {
            case 0:
            case 'n':
                fmt = 'g';
                break;
            case '%':
                fmt = 'f';
                flags |= PF_FLAG_ADD_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                break;
            default:
                raise_unknown_code(type, arg);
        }
        qn_float_t f = qn_obj_get_float(arg);
        if (type == '%') {
            // The value is scaled here and the flag makes the printer add the sign: 0.25 with
            // ".0%" is printed as 25%.
            f *= 100.0f;
        }
        qn_print_float(&print, f, fmt, flags, fill, width, spec->prec);
        return;
    }
    // Reached only for values that are not numbers, which have no sign to pad after. The '0'
    // shorthand does not lead here for a str, because parse_spec sets '=' for numbers only.
    if (align == '=') {
        qn_raise_ValueError(QN_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (type != 0 && type != 's') {
        raise_unknown_code(type, arg);
    }
    if (spec->sign) {
        qn_raise_ValueError(QN_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec->sep) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("Cannot specify '%c' with 's'."), spec->sep);
    }
    if (spec->fill_len == 0) {
        size_t start = out->len;
        qn_obj_print_helper(&print, arg, PRINT_STR);
        fit_in_place(out, start, spec->prec, false, flags, fill, width);
        return;
    }
    size_t len;
    const char *text;
    vstr_t converted;
    // A null buf marks that no temporary text was made. A str argument's own data is used in place
    // and must not be freed by the vstr_clear at the end.
    converted.buf = nullptr;
    if (qn_obj_is_str(arg)) {
        text = qn_obj_str_get_data(arg, &len);
    } else {
        qn_print_t text_print;
        vstr_init_print(&converted, 16, &text_print);
        qn_obj_print_helper(&text_print, arg, PRINT_STR);
        text = converted.buf;
        len = converted.len;
    }
    // The precision is applied before padding, so the fill makes up for the characters that were
    // cut.
    len = truncate_chars(text, len, spec->prec, false);
    print_wide_filled(out, text, len, flags, spec);
    if (converted.buf != nullptr) {
        vstr_clear(&converted);
    }
}

// Formats [p, top) into out: literal text, doubled braces and replacement
// fields, whose specs may hold nested fields.
static void format_into(vstr_t *out, const char *p, const char *top, format_state_t *state) {
    // Specs with nested fields call this function again, to a depth set by the template, so the
    // stack is checked on each entry.
    qn_cstack_check();
    while (p < top) {
        char c = *p;
        if (c != '{' && c != '}') {
            const char *run = p;
            while (p < top && *p != '{' && *p != '}') {
                ++p;
            }
            out_add(out, run, (size_t)(p - run));
            continue;
        }
        // Doubled braces are tested first, so "{{" gives a literal brace and never starts a field.
        if (p + 1 < top && p[1] == c) {
            *out_room(out, 1) = c;
            p += 2;
            continue;
        }
        // A '}' that gets here closes nothing, and a '{' as the last character has no field after
        // it.
        if (c == '}' || p + 1 >= top) {
            qn_raise_ValueError_varg(QN_ERROR_TEXT("unmatched '%c' in format"), c);
        }
        ++p;
        // The field name runs to '!', ':' or '}' outside of brackets.
        const char *name = p;
        // Inside brackets ':', '!' and '}' belong to the key: in "{0[a:b]}" the key is "a:b" and
        // the field has no spec.
        bool in_brackets = false;
        while (p < top) {
            if (in_brackets) {
                in_brackets = *p != ']';
            } else if (*p == '[') {
                in_brackets = true;
            } else if (*p == '!' || *p == ':' || *p == '}') {
                break;
            }
            ++p;
        }
        const char *name_end = p;
        char conversion = 0;
        if (p < top && *p == '!') {
            ++p;
            if (p >= top || (*p != 'r' && *p != 's')) {
                qn_raise_ValueError(QN_ERROR_TEXT("bad conversion specifier"));
            }
            conversion = *p++;
            if (p >= top || (*p != ':' && *p != '}')) {
                qn_raise_ValueError(QN_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        const char *spec = nullptr;
        const char *spec_end = nullptr;
        if (p < top && *p == ':') {
            spec = ++p;
            // Counts the open braces so that nested fields stay inside the spec. In "{:{}}" the
            // depth goes 1, 2, 1, 0, and spec_end stops at the last brace, leaving "{}" as the
            // spec.
            int depth = 1;
            while (p < top) {
                if (*p == '{') {
                    ++depth;
                } else if (*p == '}' && --depth == 0) {
                    break;
                }
                ++p;
            }
            spec_end = p;
        }
        // A name or a spec that runs to the end of the text without its closing brace ends up
        // here.
        if (p >= top) {
            qn_raise_ValueError_varg(QN_ERROR_TEXT("unmatched '%c' in format"), '{');
        }
        ++p;  // the closing brace
        // The value is fetched before the spec is expanded, which fixes the automatic order:
        // "{:{}}" with 7 and 5 prints 7 in width 5.
        qn_obj_t arg = field_value(name, name_end, state);
        if (spec == nullptr || spec == spec_end) {
            // Without a spec the field is the argument's text as it prints.
            qn_print_t print = vstr_printer(out);
            qn_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        // The conversion comes before parse_spec, so the argument counts as a str there and in
        // format_field: 7 with "{!s:3}" is padded on the right, not on the left.
        if (conversion != 0) {
            vstr_t text;
            qn_print_t text_print;
            vstr_init_print(&text, 16, &text_print);
            qn_obj_print_helper(&text_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            arg = qn_obj_new_str_from_utf8_vstr(&text);
        }
        format_spec_t parsed;
        // Only a spec that holds a '{' needs expanding; any other is parsed where it stands in the
        // template, without a buffer.
        if (memchr(spec, '{', (size_t)(spec_end - spec)) != nullptr) {
            vstr_t expanded;
            vstr_init(&expanded, 16);
            // The nested fields use the same state, so they share the arguments and the numbering
            // mode. Mixing "{}" with "{0}" across the two levels is refused as it is within one.
            format_into(&expanded, spec, spec_end, state);
            parse_spec(expanded.buf, expanded.buf + expanded.len, arg, &parsed);
            vstr_clear(&expanded);
        } else {
            parse_spec(spec, spec_end, arg, &parsed);
        }
        format_field(out, arg, &parsed);
    }
}

qn_obj_t qn_obj_str_format(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    size_t len;
    const char *data = qn_obj_str_get_data(args[0], &len);
    // args[0] is the template itself, so it is left out: field 0 is args[1], and n_args must be at
    // least 1.
    format_state_t state = {n_args - 1, args + 1, kwargs, 0, 0};
    vstr_t vstr;
    char stack_buf[FORMAT_STACK_BUF];
    out_init(&vstr, stack_buf);
    format_into(&vstr, data, data + len, &state);
    return finish(is_bytes_value(args[0]), &vstr);
}
