// The json module: dump, dumps, load and loads.
#include "shared-bindings/json/__init__.h"

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Converts Python objects to JSON text and back. Both dump and dumps go through dump_with, which
// parses the arguments and gives the serializer a print callback: one writes to a stream, the
// other appends to a growing text buffer. In the other direction, load hands over the stream and
// loads the bytes of a buffer.
enum { ARG_obj, ARG_stream, ARG_separators };

// A print callback receives one data pointer, so the stream and its protocol travel together; the
// protocol is then looked up once per dump and not at each write.
struct json_stream_printer_t {
    qn_obj_t stream;
    const qn_stream_p_t *proto;
};

static void stream_print_strn(void *data, const char *str, size_t len) {
    json_stream_printer_t *out = (json_stream_printer_t *)data;
    int errcode = 0;
    // Raising here abandons the dump, and text already written stays in the stream.
    if (out->proto->write(out->stream, str, len, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
}

// The separators argument: None, or two str values (items, keys).
static void get_separators(qn_obj_t arg, const char **item_separator, const char **key_separator) {
    *item_separator = ", ";
    *key_separator = ": ";
    // The defaults are already in place, so None keeps them.
    if (arg == qn_const_none) {
        return;
    }
    qn_obj_t *items;
    // Anything but exactly two items raises.
    qn_obj_get_array_fixed_n(arg, 2, &items);
    *item_separator = qn_obj_str_get_str(items[0]);
    *key_separator = qn_obj_str_get_str(items[1]);
}

// The print argument is used just for dumps; dump passes null, because its printer can be built
// only after the stream argument has been parsed.
static void dump_with(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args, bool to_stream, const qn_print_t *print) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_obj, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_stream, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_separators, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t vals[3];
    // dumps has no stream argument: its allowed list skips that entry.
    if (to_stream) {
        qn_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    } else {
        qn_arg_t dumps_allowed[2] = {allowed[ARG_obj], allowed[ARG_separators]};
        qn_arg_parse_all(n_args, args, kw_args, 2, dumps_allowed, vals);
        // With two entries parsed, separators lands in vals[1], the stream's index, and is moved
        // to index 2 where the shared code below reads it.
        vals[ARG_separators] = vals[1];
    }
    const char *item_separator;
    const char *key_separator;
    get_separators(vals[ARG_separators].u_obj, &item_separator, &key_separator);
    if (to_stream) {
        // The stream is checked for write support before any text is produced. Both records live
        // on this stack frame, which is enough because they are used during the call below.
        json_stream_printer_t out = {vals[ARG_stream].u_obj, qn_get_stream_raise(vals[ARG_stream].u_obj, QN_STREAM_OP_WRITE)};
        qn_print_t stream_print = {&out, stream_print_strn};
        common_hal_json_dump(vals[ARG_obj].u_obj, &stream_print, item_separator, key_separator);
    } else {
        common_hal_json_dump(vals[ARG_obj].u_obj, print, item_separator, key_separator);
    }
}

static qn_obj_t json_dump(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    dump_with(n_args, args, kw_args, true, nullptr);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// Appends to the text buffer, doubling it when full, so that a long
// document is copied a few times rather than once per small piece.
static void text_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = (vstr_t *)data;
    // With 8 bytes allocated and 6 used, a 5-byte piece does not fit in the remaining 2, so 8 more
    // are requested. A 100-byte piece would request 100.
    if (len > vstr->alloc - vstr->len) {
        vstr_hint_size(vstr, len > vstr->alloc ? len : vstr->alloc);
    }
    vstr_add_strn(vstr, str, len);
}

static qn_obj_t json_dumps(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    qn_print_t print = {&vstr, text_print_strn};
    dump_with(n_args, args, kw_args, false, &print);
    // The finished text becomes the str result.
    return qn_obj_new_str_from_vstr(&vstr);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

static qn_obj_t json_load(qn_obj_t stream) {
    return common_hal_json_load(stream);
}
static QN_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static qn_obj_t json_loads(qn_obj_t text) {
    qn_buffer_info_t info;
    // Any readable buffer is accepted, so bytes and bytearray work as well as str.
    qn_get_buffer_raise(text, &info, QN_BUFFER_READ);
    return common_hal_json_loads((const uint8_t *)info.buf, info.len);
}
static QN_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static const qn_map_elem_t json_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_json)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_dump), &json_dump_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_dumps), &json_dumps_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_load), &json_load_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_loads), &json_loads_obj),
};
static QN_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_json, json_module_globals);
// Extensible registration lets a json module on the import path take precedence over this one.
QN_REGISTER_EXTENSIBLE_MODULE(QN_QSTR_json, qn_module_json);
