// JSON output through the printers' JSON mode, and a JSON reader: one loop
// over characters with an explicit stack of open containers, so that deep
// nesting costs heap, not machine stack.  The reader is lenient: commas and
// colons are skipped and a closing bracket is not matched to its opener.
#include "shared-bindings/json/__init__.h"

#include "py/objarray.h"
#include "py/objcontainer.h"
#include "py/objstr.h"
#include "py/parsedecimal.h"
#include "py/parsenum.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// The source of a load: text in memory, a stream with the protocol, or an
// object with a readinto method filling a small bytearray.  The current
// character is read lazily, so a load stops right after its value.
struct json_stream_t {
    const uint8_t *p;
    const uint8_t *end;
    qn_obj_t stream;
    const qn_stream_p_t *proto;
    qn_obj_t readinto[3];
    qn_obj_array_t *buf;
    size_t buf_len;
    size_t buf_pos;
    int cur;
    bool have_cur;
};

#define JSON_READINTO_SIZE (64)

static int read_char(json_stream_t *s) {
    if (s->stream == QN_OBJ_NULL) {
        return s->p < s->end ? *s->p++ : 0;
    }
    if (s->proto != nullptr) {
        uint8_t c;
        int errcode = 0;
        qn_uint_t n = s->proto->read(s->stream, &c, 1, &errcode);
        if (n == QN_STREAM_ERROR) {
            qn_raise_OSError(errcode);
        }
        return n == 0 ? 0 : c;
    }
    if (s->buf_pos >= s->buf_len) {
        qn_obj_t call[3] = {s->readinto[0], s->readinto[1], (qn_obj_t)s->buf};
        qn_obj_t got = qn_call_method_n_kw(1, 0, call);
        if (got == qn_const_none) {
            qn_raise_OSError(QN_EAGAIN);
        }
        qn_int_t n = qn_obj_get_int(got);
        if (n <= 0) {
            return 0;
        }
        s->buf_len = (size_t)n < s->buf->len ? (size_t)n : s->buf->len;
        s->buf_pos = 0;
    }
    return ((const uint8_t *)s->buf->items)[s->buf_pos++];
}

static int peek(json_stream_t *s) {
    if (!s->have_cur) {
        s->cur = read_char(s);
        s->have_cur = true;
    }
    return s->cur;
}

static void consume(json_stream_t *s) {
    s->have_cur = false;
}

QN_NORETURN static void syntax_error() {
    qn_raise_ValueError(QN_ERROR_TEXT("syntax error in JSON"));
}

static void expect_word(json_stream_t *s, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (peek(s) != *rest) {
            syntax_error();
        }
        consume(s);
    }
}

static int hex_digit(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Digits are not validated: any other character counts by its low bits,
    // as letters do.
    return ((c | 0x20) - 'a' + 10) & 0xF;
}

static unsigned read_hex4(json_stream_t *s) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = peek(s);
        if (c == 0) {
            syntax_error();
        }
        consume(s);
        value = (value << 4) | (unsigned)hex_digit(c);
    }
    return value;
}

// Appends c, doubling the buffer when it is full, so that long strings are
// not copied once per few bytes.
static void add_byte(vstr_t *vstr, uint8_t c) {
    if (vstr->len == vstr->alloc) {
        vstr_hint_size(vstr, vstr->alloc);
    }
    vstr_add_byte(vstr, c);
}

// A \u escape of a high surrogate waits in *pending for the low one that
// other encoders write after it for a character beyond the basic plane.
// 0x110000 is no character: it only ends a wait.
static void add_code(vstr_t *vstr, unsigned *pending, unsigned code) {
    if (*pending != 0) {
        if (code >= 0xDC00 && code < 0xE000) {
            vstr_add_char(vstr, 0x10000 + ((*pending - 0xD800) << 10) + (code - 0xDC00));
            *pending = 0;
            return;
        }
        // A str holds valid UTF-8 only: an unpaired surrogate becomes the
        // replacement character.
        vstr_add_char(vstr, 0xFFFD);
        *pending = 0;
    }
    if (code >= 0xD800 && code < 0xDC00) {
        *pending = code;
    } else if (code >= 0xDC00 && code < 0xE000) {
        vstr_add_char(vstr, 0xFFFD);
    } else if (code != 0x110000) {
        vstr_add_char(vstr, code);
    }
}

static qn_obj_t read_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    unsigned pending = 0;
    for (;;) {
        int c = peek(s);
        if (c == 0) {
            syntax_error();
        }
        consume(s);
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = peek(s);
            if (c == 0) {
                syntax_error();
            }
            consume(s);
            if (c == 'u') {
                add_code(vstr, &pending, read_hex4(s));
                continue;
            }
            c = c == 'b' ? 8 : c == 'f' ? 12 : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        add_code(vstr, &pending, 0x110000);
        add_byte(vstr, (uint8_t)c);
    }
    add_code(vstr, &pending, 0x110000);
    return qn_obj_new_str(vstr->buf, vstr->len);
}

static qn_obj_t read_number(json_stream_t *s, int first, vstr_t *vstr) {
    vstr_reset(vstr);
    vstr_add_byte(vstr, (uint8_t)first);
    bool is_float = false;
    for (;;) {
        int c = peek(s);
        bool digit = c >= '0' && c <= '9';
        if (!digit && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
            break;
        }
        is_float |= !digit && c != '+' && c != '-';
        add_byte(vstr, (uint8_t)c);
        consume(s);
    }
    if (is_float) {
        return qn_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return qn_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

static bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static qn_obj_t load(json_stream_t *s, bool return_first) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    // The open containers outside the current one, made when the second
    // level is entered.
    qn_obj_t stack = QN_OBJ_NULL;
    qn_obj_t top = QN_OBJ_NULL;
    bool top_is_dict = false;
    qn_obj_t key = QN_OBJ_NULL;
    qn_obj_t result = QN_OBJ_NULL;
    for (;;) {
        int c = peek(s);
        if (c == 0) {
            syntax_error();
        }
        consume(s);
        qn_obj_t value;
        bool opens = false;
        switch (c) {
            case ' ': case '\t': case '\n': case '\r': case ',': case ':':
                continue;
            case 'n': expect_word(s, "ull"); value = qn_const_none; break;
            case 't': expect_word(s, "rue"); value = qn_const_true; break;
            case 'f': expect_word(s, "alse"); value = qn_const_false; break;
            case '"': value = read_string(s, &vstr); break;
            case '[': value = qn_obj_new_list(0, nullptr); opens = true; break;
            case '{': value = qn_obj_new_dict(0); opens = true; break;
            case ']':
            case '}': {
                if (top == QN_OBJ_NULL) {
                    syntax_error();
                }
                qn_obj_list_t *outer = (qn_obj_list_t *)stack;
                if (outer == nullptr || outer->len == 0) {
                    result = top;
                    goto finished;
                }
                top = outer->items[--outer->len];
                outer->items[outer->len] = QN_OBJ_NULL;
                top_is_dict = qn_obj_is_type(top, &qn_type_dict);
                key = QN_OBJ_NULL;
                continue;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    value = read_number(s, c, &vstr);
                    break;
                }
                syntax_error();
        }
        if (top == QN_OBJ_NULL) {
            if (!opens) {
                result = value;
                goto finished;
            }
        } else if (!top_is_dict) {
            qn_obj_list_append(top, value);
        } else if (key == QN_OBJ_NULL) {
            if (opens) {
                syntax_error();
            }
            key = value;
        } else {
            qn_obj_dict_store(top, key, value);
            key = QN_OBJ_NULL;
        }
        if (opens) {
            if (top != QN_OBJ_NULL) {
                if (stack == QN_OBJ_NULL) {
                    stack = qn_obj_new_list(0, nullptr);
                }
                qn_obj_list_append(stack, top);
            }
            top = value;
            top_is_dict = qn_obj_is_type(top, &qn_type_dict);
        }
    }
finished:
    if (!return_first) {
        while (is_space(peek(s))) {
            consume(s);
        }
        if (peek(s) != 0) {
            syntax_error();
        }
    }
    vstr_clear(&vstr);
    return result;
}

void common_hal_json_dump(qn_obj_t obj, const qn_print_t *print, const char *item_separator,
                          const char *key_separator) {
    qn_print_ext_t ext = {{nullptr, qn_print_ext_strn}, item_separator, key_separator, print};
    ext.base.data = &ext;
    qn_obj_print_helper(&ext.base, obj, PRINT_JSON);
}

qn_obj_t common_hal_json_loads(const uint8_t *text, size_t len) {
    json_stream_t s = {};
    s.p = text;
    s.end = text + len;
    return load(&s, false);
}

qn_obj_t common_hal_json_load(qn_obj_t stream) {
    json_stream_t s = {};
    s.stream = stream;
    s.proto = qn_get_stream_maybe(stream, QN_STREAM_OP_READ);
    if (s.proto == nullptr) {
        qn_load_method(stream, QN_QSTR_readinto, s.readinto);
        s.buf = qn_obj_array_new(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, JSON_READINTO_SIZE);
    }
    return load(&s, true);
}
