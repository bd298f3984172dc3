// The sys module and the console streams sys.stdin, sys.stdout and
// sys.stderr.
#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qnerrno.h"
#include "py/qnhal.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Texts fixed at build time: the build date from the compiler's date
// ("Mmm dd yyyy") and sys.version.
struct fixed_text_t {
    // Stays zero-terminated: each text starts out zeroed, and append stops at 63 characters, so
    // the last byte remains 0.
    char text[64];
    size_t len;
};

// Turns "Mar  5 yyyy" into "yyyy-03-05". It runs at compile time, so it can use no library call
// that isn't constexpr.
static constexpr fixed_text_t make_build_date(const char *date) {
    const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 1;
    for (int m = 0; m < 12; ++m) {
        // The names lie three characters apart: "Mar" matches at offset 6, so m is 2 and the month
        // 3.
        if (months[3 * m] == date[0] && months[3 * m + 1] == date[1] && months[3 * m + 2] == date[2]) {
            month = m + 1;
        }
    }
    fixed_text_t out{};
    const char digits[] = "0123456789";
    char *p = out.text;
    // The year is at offsets 7 to 10. The day is at 4 and 5, where a day below ten is padded with
    // a space that has to become '0' to keep the width fixed at ten characters.
    for (int i = 7; i < 11; ++i) {
        *p++ = date[i];
    }
    *p++ = '-';
    *p++ = digits[month / 10];
    *p++ = digits[month % 10];
    *p++ = '-';
    *p++ = date[4] == ' ' ? '0' : date[4];
    *p++ = date[5];
    out.len = 10;
    return out;
}

// Works on its own copy and returns it, so calls can be chained. Copying ends at n characters, at
// the terminator or when the buffer is full, whichever comes first; text that doesn't fit is
// dropped silently. Passing 64 for a literal therefore means up to its end.
static constexpr fixed_text_t append(fixed_text_t out, const char *s, size_t n) {
    for (size_t i = 0; i < n && s[i] != '\0' && out.len < sizeof(out.text) - 1; ++i) {
        out.text[out.len++] = s[i];
    }
    return out;
}

// Static storage matters here: pointers to this text are handed out and must stay valid for the
// whole run. The date is that of the last compilation of this source, not of the last link.
static constexpr fixed_text_t build_date = make_build_date(__DATE__);

static constexpr fixed_text_t make_version() {
    fixed_text_t out{};
    out = append(out, QUARN_LANGUAGE_VERSION_STRING "; Korvane " KORVANE_VERSION_STRING " on ", 64);
    return append(out, build_date.text, build_date.len);
}

static constexpr fixed_text_t version = make_version();
static constexpr fixed_text_t machine = append(fixed_text_t{}, KORVANE_MACHINE_NAME, 64);

// Constant str objects carry their hash, so it is never filled in.
static const qn_obj_str_t sys_version_obj = {
    {&qn_type_str}, qn_str_full_hash_of(version.text, version.len), version.len, (const uint8_t *)version.text};
// The object points into machine.text and doesn't copy it. Hash and length are computed from the
// same text, so they can't drift apart from it.
static const qn_obj_str_t sys_machine_obj = {
    {&qn_type_str}, qn_str_full_hash_of(machine.text, machine.len), machine.len, (const uint8_t *)machine.text};

// Tuples fixed at build time; their layout is that of qn_obj_tuple_t.
template <size_t N>
struct const_tuple_t {
    // The runtime reads these objects through the tuple type, so the order of the fields must not
    // change. N and the len in each initialiser must agree: with too few items, len would still
    // count zero words as elements.
    qn_obj_base_t base;
    size_t len;
    qn_obj_t items[N];
};

// An ordinary tuple without field names, so its parts are reached by index: sys.version_info[0] is
// 3.
static const const_tuple_t<3> sys_version_info_obj = {
    {&qn_type_tuple}, 3, {QN_OBJ_NEW_SMALL_INT(3), QN_OBJ_NEW_SMALL_INT(4), QN_OBJ_NEW_SMALL_INT(0)}};

static const const_tuple_t<4> sys_release_obj = {
    {&qn_type_tuple}, 4,
    {QN_OBJ_NEW_SMALL_INT(KORVANE_VERSION_MAJOR), QN_OBJ_NEW_SMALL_INT(KORVANE_VERSION_MINOR),
     QN_OBJ_NEW_SMALL_INT(KORVANE_VERSION_MICRO), QN_OBJ_NEW_QSTR(QN_QSTR_)}};

// (name, version, _machine, _qnb)
static const const_tuple_t<4> sys_implementation_obj = {
    {&qn_type_tuple}, 4,
    {QN_OBJ_NEW_QSTR(QN_QSTR_korvane), (qn_obj_t)&sys_release_obj, (qn_obj_t)&sys_machine_obj,
     QN_OBJ_NEW_SMALL_INT(QUARN_QNB_FORMAT_WORD)}};

// sys.maxsize does not fit a small int: a long int over fixed digits.
static const mpz_dig_t maxsize_digits[2] = {0xFFFF, 0x7FFF};
// Read as 16-bit digits, lowest first, the value is 0x7FFF * 65536 + 0xFFFF = 2147483647. The cast
// drops const from the digit array, so nothing may change this int in place.
static const qn_obj_int_t sys_maxsize_obj = {{&qn_type_int}, {0, 1, 2, 2, (mpz_dig_t *)maxsize_digits}};

// Shares the text that ends sys.version, so the two can't show different dates.
const char *const korvane_build_date = build_date.text;

// The console streams.

static qn_uint_t console_stream_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    const qn_obj_console_stream_t *self = (const qn_obj_console_stream_t *)self_in;
    // Protocol functions report errors through errcode and the return value; raising is left to
    // the caller.
    if (self->fd != 0) {
        *errcode = QN_EPERM;
        return QN_STREAM_ERROR;
    }
    uint8_t *out = (uint8_t *)buf;
    // Takes exactly size characters, so there is no short count. A CR is stored as LF, so that the
    // Enter key of a terminal ends a line for callers that look for LF.
    for (qn_uint_t i = 0; i < size; ++i) {
        int c = qn_hal_stdin_rx_chr();
        out[i] = c == '\r' ? '\n' : (uint8_t)c;
    }
    return size;
}

static qn_uint_t console_stream_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    const qn_obj_console_stream_t *self = (const qn_obj_console_stream_t *)self_in;
    if (self->fd != 1 && self->fd != 2) {
        *errcode = QN_EPERM;
        return QN_STREAM_ERROR;
    }
    if (self->fd == 2) {
        qn_hal_stderr_tx_strn_cooked((const char *)buf, size);
    } else {
        qn_hal_stdout_tx_strn_cooked((const char *)buf, size);
    }
    return size;
}

// Flush and close succeed without doing anything: the stream object holds no buffer, and the three
// streams are shared constants that must stay usable after a close.
static qn_uint_t console_stream_ioctl(qn_obj_t self_in, qn_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
        case QN_STREAM_FLUSH:
        case QN_STREAM_CLOSE:
            return 0;
        default:
            *errcode = QN_EINVAL;
            return QN_STREAM_ERROR;
    }
}

// sys.stdout shows as io.FileIO 1 inside angle brackets.
static void console_stream_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_console_stream_t *self = (const qn_obj_console_stream_t *)self_in;
    qn_printf(print, "<io.%q %d>", (qstr)self->base.type->name, self->fd);
}

static qn_obj_t console_stream_write_method(qn_obj_t self_in, qn_obj_t data) {
    qn_buffer_info_t info;
    size_t count;
    int errcode = 0;
    qn_uint_t written;
    if (qn_obj_is_str(data)) {
        size_t len;
        const char *text = qn_obj_str_get_data(data, &len);
        written = console_stream_write(self_in, text, len, &errcode);
        // For a str the result counts characters, not the bytes sent: "né" goes out as three UTF-8
        // bytes and returns 2. Other buffers return their byte count.
        count = utf8_charlen((const uint8_t *)text, len);
    } else {
        qn_get_buffer_raise(data, &info, QN_BUFFER_READ);
        written = console_stream_write(self_in, info.buf, info.len, &errcode);
        count = info.len;
    }
    if (written == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    return qn_obj_new_int_from_uint(count);
}
static QN_DEFINE_CONST_FUN_OBJ_2(console_stream_write_obj, console_stream_write_method);

// read(n) takes n bytes; read() and readline() take a line with its end.
static qn_obj_t console_stream_read_method(size_t n_args, const qn_obj_t *args) {
    const qn_obj_console_stream_t *self = (const qn_obj_console_stream_t *)args[0];
    // Checked before the loop, because the loop doesn't look at read errors. On an output stream c
    // would stay 0 and the loop would never end.
    if (self->fd != 0) {
        qn_raise_OSError(QN_EPERM);
    }
    // None and a missing argument become -1, and a negative number given by the caller selects
    // line mode as well. read(0) returns without waiting for input.
    qn_int_t n = n_args > 1 && args[1] != qn_const_none ? qn_obj_get_int(args[1]) : -1;
    vstr_t vstr;
    vstr_init(&vstr, n > 0 ? (size_t)n : 16);
    int errcode = 0;
    if (n >= 0) {
        // vstr_add_len extends the text by n bytes and gives their address, so the characters land
        // directly in the result.
        console_stream_read(args[0], vstr_add_len(&vstr, (size_t)n), (qn_uint_t)n, &errcode);
    } else {
        // The newline is kept and the Ctrl-D dropped. Ctrl-D as the first character thus gives an
        // empty str, which Python callers take as the end of input.
        for (;;) {
            char c = 0;
            console_stream_read(args[0], &c, 1, &errcode);
            // Ctrl-D ends the input: what came before it is the last line.
            if (c == 0x04) {
                break;
            }
            vstr_add_byte(&vstr, (uint8_t)c);
            if (c == '\n') {
                break;
            }
        }
    }
    return qn_obj_new_str_from_vstr(&vstr);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(console_stream_read_obj, 1, 2, console_stream_read_method);

static qn_obj_t console_stream_readline_method(qn_obj_t self_in) {
    // An argument count of 1 makes read take its line mode, with self as the only element of the
    // array.
    return console_stream_read_method(1, &self_in);
}
static QN_DEFINE_CONST_FUN_OBJ_1(console_stream_readline_obj, console_stream_readline_method);

static qn_obj_t console_stream_flush(qn_obj_t self_in) {
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(console_stream_flush_obj, console_stream_flush);
// Used for both __enter__ and close: a with statement needs the stream itself back from __enter__.
static QN_DEFINE_CONST_FUN_OBJ_1(console_stream_identity_obj, qn_identity);

// None counts as false, so an exception raised inside the with block goes on. The arguments are
// self and up to three describing that exception.
static qn_obj_t console_stream_exit(size_t n_args, const qn_obj_t *args) {
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(console_stream_exit_obj, 1, 4, console_stream_exit);

static const qn_map_elem_t console_stream_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_read), &console_stream_read_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readline), &console_stream_readline_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write), &console_stream_write_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_flush), &console_stream_flush_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_close), &console_stream_identity_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &console_stream_identity_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &console_stream_exit_obj),
};
static QN_DEFINE_CONST_DICT(console_stream_locals_dict, console_stream_locals_table);

// Runtime code that writes to streams in general comes in through this table, Python code through
// the methods above; both end in the same console functions.
static const qn_stream_p_t console_stream_p = {
    .name = QN_QSTR_protocol_stream,
    .read = console_stream_read,
    .write = console_stream_write,
    .ioctl = console_stream_ioctl,
    .is_text = true,
};

QN_DEFINE_CONST_OBJ_TYPE(qn_type_console_stream, QN_QSTR_FileIO, QN_TYPE_FLAG_NONE,
    print, console_stream_print,
    protocol, &console_stream_p,
    locals_dict, &console_stream_locals_dict);

// The number is the whole state of a stream and decides its direction: 0 can only be read, 1 and 2
// can only be written.
const qn_obj_console_stream_t qn_sys_stdin_obj = {{&qn_type_console_stream}, 0};
const qn_obj_console_stream_t qn_sys_stdout_obj = {{&qn_type_console_stream}, 1};
const qn_obj_console_stream_t qn_sys_stderr_obj = {{&qn_type_console_stream}, 2};

// A simple line reader until the line editor takes over: backspace removes
// the last character, CR or LF ends the line (an LF right after a CR is the
// same line end).
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
// Terminals differ in which of these two codes the Backspace key sends, so both are accepted.
#define CHAR_BACKSPACE (8)
#define CHAR_DELETE (127)

qn_obj_t qn_console_read_line() {
    // Static, because the LF of a CR LF pair arrives after the line was already returned. For
    // "ab\r\ncd\n" the first call returns "ab" at the CR, and the second skips the LF and returns
    // "cd".
    static bool skip_line_feed = false;
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        int c = qn_hal_stdin_rx_chr();
        if (c == '\n' && skip_line_feed) {
            skip_line_feed = false;
            continue;
        }
        // Only an LF directly after the CR belongs to it; any other character makes the next LF a
        // line end of its own.
        skip_line_feed = false;
        if (c == CHAR_CTRL_C) {
            nlr_raise(qn_obj_new_exception(&qn_type_KeyboardInterrupt));
        }
        // On an empty line Ctrl-D means the end of input; after some text it ends the line as
        // Enter would.
        if (c == CHAR_CTRL_D) {
            if (line.len == 0) {
                nlr_raise(qn_obj_new_exception(&qn_type_EOFError));
            }
            break;
        }
        if (c == '\r' || c == '\n') {
            skip_line_feed = c == '\r';
            break;
        }
        if (c == CHAR_BACKSPACE || c == CHAR_DELETE) {
            // Removes one whole UTF-8 character: for "é", stored as C3 A9, the loop drops A9 and
            // the step after it drops C3. Both check the length, so Backspace on an empty line
            // does nothing.
            while (line.len > 0 && utf8_is_continuation((uint8_t)line.buf[line.len - 1])) {
                line.len--;
            }
            if (line.len > 0) {
                line.len--;
            }
            continue;
        }
        vstr_add_byte(&line, (uint8_t)c);
    }
    return qn_obj_new_str_from_utf8_vstr(&line);
}

// sys.exit([arg])
static qn_obj_t sys_exit(size_t n_args, const qn_obj_t *args) {
    // Exiting is an ordinary exception, so finally blocks still run and a caller can catch it.
    // nlr_raise doesn't return, hence no return value here.
    if (n_args == 0) {
        nlr_raise(qn_obj_new_exception(&qn_type_SystemExit));
    }
    nlr_raise(qn_obj_new_exception_arg1(&qn_type_SystemExit, args[0]));
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// sys.implementation is a named tuple, whose type lives on the heap: it is
// made when asked for.
static const uint16_t implementation_fields[] = {QN_QSTR_name, QN_QSTR_version, QN_QSTR__machine, QN_QSTR__qnb};

// Attribute hook of the module. A null dest[0] asks for a load, and the answer goes there. The
// sentinel asks for a store of dest[1], or for a delete when dest[1] is null; setting dest[0] to
// null reports it as done. Leaving dest untouched means the request wasn't handled.
void qn_module_sys_attr(qstr attr, qn_obj_t *dest) {
    if (attr == QN_QSTR_implementation && dest[0] == QN_OBJ_NULL) {
        qstr fields[QN_ARRAY_SIZE(implementation_fields)];
        for (size_t i = 0; i < QN_ARRAY_SIZE(fields); ++i) {
            fields[i] = implementation_fields[i];
        }
        qn_obj_namedtuple_type_t *type = qn_obj_new_namedtuple_type(QN_QSTR_implementation, QN_ARRAY_SIZE(fields), fields);
        // Each load builds a new type and a new tuple, so two reads of sys.implementation give
        // equal values but not the same object.
        dest[0] = qn_obj_new_namedtuple(type, 4, sys_implementation_obj.items);
        return;
    }
    if (attr != QN_QSTR_path) {
        return;
    }
    if (dest[0] == QN_OBJ_NULL) {
        // sys.path can be rebound, so it lives in a slot of the VM state and not in the constant
        // table.
        dest[0] = QN_STATE_VM(sys_mutable)[0];
    } else if (dest[0] == QN_OBJ_SENTINEL && dest[1] != QN_OBJ_NULL) {
        QN_STATE_VM(sys_mutable)[0] = dest[1];
        dest[0] = QN_OBJ_NULL;
    }
}

// argv and modules are entered as addresses of objects in the VM state: their contents may change
// while the names stay bound. path and implementation are absent because qn_module_sys_attr
// supplies them.
static const qn_map_elem_t sys_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_sys)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_argv), &QN_STATE_VM(qn_sys_argv_obj)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_version), &sys_version_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_version_info), &sys_version_info_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_platform), QN_OBJ_NEW_QSTR(QN_QSTR_Zephyr)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_byteorder), QN_OBJ_NEW_QSTR(QN_QSTR_little)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_maxsize), &sys_maxsize_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_exit), &sys_exit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_stdin), &qn_sys_stdin_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_stdout), &qn_sys_stdout_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_stderr), &qn_sys_stderr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_modules), &QN_STATE_VM(qn_loaded_modules_dict)),
};
static QN_DEFINE_CONST_DICT(sys_globals, sys_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_sys, sys_globals);
QN_REGISTER_MODULE(QN_QSTR_sys, qn_module_sys);
