// Helpers for the str, bytes and formatting tests: values decoded from the
// generated tables, method calls and the repr of results.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "py/objarray.h"
#include "py/objstr.h"
#include "tests/unit/vm_fixture.h"

struct Bytes {
    const char *data;
    size_t len;
};

struct StrMethodCase {
    Bytes recv;
    const char *method;
    Bytes args;
    Bytes expect;
};

struct FormatCase {
    Bytes templ;
    Bytes args;
    Bytes kwargs;
    Bytes expect;
};

struct ModuloCase {
    Bytes templ;
    Bytes rhs;
    Bytes expect;
};

// Cases run in the table tests: every one, or every Nth under the collector
// stress build, where each allocation collects the whole heap.
static inline size_t table_stride() {
    const char *env = getenv("KORVANE_TABLE_STRIDE");
    if (env != nullptr && atoi(env) > 0) {
        return (size_t)atoi(env);
    }
    return QUARN_DEBUG_GC_STRESS ? 97 : 1;
}

static inline qn_obj_t str_obj(const std::string &s) {
    return qn_obj_new_str(s.data(), s.size());
}

static inline qn_obj_t bytes_obj(const std::string &s) {
    return qn_obj_new_bytes((const uint8_t *)s.data(), s.size());
}

static inline qn_obj_t bytearray_obj(const std::string &s) {
    return qn_obj_new_str_of_type(&qn_type_bytearray, (const uint8_t *)s.data(), s.size());
}

static inline std::string str_text(qn_obj_t o) {
    size_t len;
    const char *data = qn_obj_str_get_data(o, &len);
    return std::string(data, len);
}

static inline qn_obj_t new_dict(size_t n) {
    qn_obj_dict_t *dict = qn_obj_malloc(qn_obj_dict_t, &qn_type_dict);
    qn_map_init(&dict->map, n);
    return (qn_obj_t)dict;
}

static inline void dict_store(qn_obj_t dict, qn_obj_t key, qn_obj_t value) {
    qn_map_lookup(&((qn_obj_dict_t *)dict)->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// Decodes one value of the tables' encoding and advances p.
static inline qn_obj_t decode_value(const char *&p) {
    char tag = *p++;
    switch (tag) {
        case 'n':
            return qn_const_none;
        case 'T':
            return qn_const_true;
        case 'F':
            return qn_const_false;
        case 'i': {
            long long v = strtoll(p, const_cast<char **>(&p), 10);
            ++p;
            return qn_obj_new_int_from_ll(v);
        }
        case 'f': {
            uint32_t bits = (uint32_t)strtoul(p, const_cast<char **>(&p), 16);
            ++p;
            return qn_obj_new_float(qn_float_from_bits(bits));
        }
        default:
            break;
    }
    size_t n = strtoul(p, const_cast<char **>(&p), 10);
    ++p;  // the ':'
    if (tag == 's' || tag == 'b' || tag == 'y') {
        const char *data = p;
        p += n;
        if (tag == 's') {
            return qn_obj_new_str(data, n);
        }
        return qn_obj_new_str_of_type(tag == 'b' ? &qn_type_bytes : &qn_type_bytearray, (const uint8_t *)data, n);
    }
    if (tag == 'd') {
        qn_obj_t dict = new_dict(n);
        for (size_t i = 0; i < n; ++i) {
            qn_obj_t key = decode_value(p);
            qn_obj_t value = decode_value(p);
            dict_store(dict, key, value);
        }
        return dict;
    }
    qn_obj_t items[16];
    for (size_t i = 0; i < n; ++i) {
        items[i] = decode_value(p);
    }
    return tag == 't' ? qn_obj_new_tuple(n, items) : qn_obj_new_list(n, items);
}

// The repr of a result; bytearrays print as the container type will print
// them.
static inline void repr_into(std::string &out, qn_obj_t o) {
    if (qn_obj_is_type(o, &qn_type_bytearray)) {
        const qn_obj_array_t *array = (const qn_obj_array_t *)o;
        StringPrinter p;
        qn_str_print_quoted(&p.print, (const uint8_t *)(array->len ? array->items : ""), array->len, true);
        out += "bytearray(b" + p.text + ")";
        return;
    }
    if (qn_obj_is_type(o, &qn_type_list) || qn_obj_is_type(o, &qn_type_tuple)) {
        bool is_list = qn_obj_is_type(o, &qn_type_list);
        size_t n;
        qn_obj_t *items;
        qn_obj_get_array(o, &n, &items);
        out += is_list ? "[" : "(";
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) {
                out += ", ";
            }
            repr_into(out, items[i]);
        }
        out += !is_list && n == 1 ? ",)" : is_list ? "]" : ")";
        return;
    }
    out += print_to_string(o, PRINT_REPR);
}

static inline std::string repr_of(qn_obj_t o) {
    std::string out;
    repr_into(out, o);
    return out;
}

// Runs fn and gives the repr of its result, or "!" and the exception's type
// name.
template <typename Fn>
std::string outcome_of(Fn fn) {
    std::string text;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        text = repr_of(fn());
        nlr_pop();
        return text;
    }
    return std::string("!") + qn_obj_get_type_str((qn_obj_t)nlr.ret_val);
}

// Calls a method with positional arguments (a list) and keyword arguments
// (a dict with str keys, or null).
static inline qn_obj_t call_method(qn_obj_t self, const char *name, qn_obj_t arg_list, qn_obj_t kwargs) {
    size_t n_args = 0;
    qn_obj_t *items = nullptr;
    if (arg_list != QN_OBJ_NULL) {
        qn_obj_get_array(arg_list, &n_args, &items);
    }
    qn_obj_t call[2 + 16 + 2 * 8];
    qn_load_method(self, qstr_from_str(name), call);
    if (n_args) {
        memcpy(call + 2, items, n_args * sizeof(qn_obj_t));
    }
    size_t n_kw = 0;
    if (kwargs != QN_OBJ_NULL) {
        qn_map_t *map = &((qn_obj_dict_t *)kwargs)->map;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (qn_map_slot_is_filled(map, i)) {
                call[2 + n_args + 2 * n_kw] = qn_obj_new_qstr(qn_obj_str_intern_checked(map->table[i].key));
                call[2 + n_args + 2 * n_kw + 1] = map->table[i].value;
                ++n_kw;
            }
        }
    }
    return qn_call_method_n_kw(n_args, n_kw, call);
}

static inline qn_obj_t call_method(qn_obj_t self, const char *name, std::initializer_list<qn_obj_t> args) {
    qn_obj_t list = qn_obj_new_list(args.size(), args.begin());
    return call_method(self, name, list, QN_OBJ_NULL);
}

static inline std::string bytes_text(Bytes b) {
    return std::string(b.data, b.len);
}

// The exception type raised by fn, or null.
template <typename Fn>
const qn_obj_type_t *raised_type(Fn fn) {
    qn_obj_t exc = catch_raise(fn);
    return exc == QN_OBJ_NULL ? nullptr : qn_obj_get_type(exc);
}

// The message of the exception raised by fn.
template <typename Fn>
std::string raised_message(Fn fn) {
    qn_obj_t exc = catch_raise(fn);
    if (exc == QN_OBJ_NULL) {
        return "<no exception>";
    }
    return print_to_string(exc, PRINT_STR);
}
