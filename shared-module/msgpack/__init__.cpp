// MessagePack packing and unpacking through the stream protocol.
//
// Counts and lengths come from the input and are not trusted: nothing is
// allocated for them up front.  Containers grow as their elements arrive
// and byte strings grow as their bytes are read, so the memory a value takes
// is bounded by the input actually present, and a declared length past the
// end of the input is an error, not an allocation.  Nesting in either
// direction goes through the machine-stack check, so deep input and
// self-containing objects raise the recursion error.
#include "shared-bindings/msgpack/__init__.h"

#include <cstring>

#include "py/gc.h"
#include "py/objcontainer.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Turns objects into MessagePack bytes and back, with pack and unpack as two recursive walks over
// the same set of type bytes. Each entry point pairs the stream with its protocol table in a local
// msgpack_stream_t, which is handed down through the recursion. Stream access goes through
// read_bytes and write_bytes, which turn stream errors into exceptions, and the other helpers
// build the big-endian heads and lengths on top of them. Nothing is rolled back on an exception:
// bytes already written or consumed stay so.
struct msgpack_stream_t {
    qn_obj_t stream;
    const qn_stream_p_t *proto;
};

// Limits both a single read and a string's first allocation. A head declaring 1000000 bytes with
// 10 behind it costs one buffer of about 256 bytes before the short read is raised.
#define MSGPACK_READ_PIECE (256)

QN_NORETURN static void raise_short_read() {
    qn_raise_ValueError(QN_ERROR_TEXT("short read"));
}

// Reads exactly n bytes.  A stream that ends before a value starts is
// EOFError (at_start); one that ends inside a value is ValueError.
static void read_bytes(msgpack_stream_t *s, void *buf, size_t n, bool at_start) {
    if (n == 0) {
        return;
    }
    int errcode = 0;
    qn_uint_t got = s->proto->read(s->stream, buf, n, &errcode);
    // The error marker shares the return value with the byte count, so it is ruled out before got
    // is compared as a count.
    if (got == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    // at_start is true just for the type byte of the outermost value, so a caller reading value
    // after value can tell the end of the stream from a truncated value.
    if (got == 0 && at_start) {
        nlr_raise(qn_obj_new_exception(&qn_type_EOFError));
    }
    if (got < n) {
        raise_short_read();
    }
}

// size may be at most 4, the size of buf. The most significant byte comes first: 01 2C gives 1,
// then 1 * 256 + 44 = 300.
static uint32_t read_uint(msgpack_stream_t *s, size_t size) {
    uint8_t buf[4];
    read_bytes(s, buf, size, false);
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = (value << 8) | buf[i];
    }
    return value;
}

static uint64_t read_uint64(msgpack_stream_t *s) {
    // The high half comes first in the stream and needs a statement of its own, because C++ does
    // not fix the order of two reads inside one expression.
    uint64_t hi = read_uint(s, 4);
    return (hi << 32) | read_uint(s, 4);
}

// n bytes of the stream into a str or bytes object, read in pieces into a
// buffer that grows only as the bytes arrive.
static qn_obj_t read_string(msgpack_stream_t *s, size_t n, const qn_obj_type_t *type) {
    vstr_t vstr;
    vstr_init(&vstr, n < MSGPACK_READ_PIECE ? n : MSGPACK_READ_PIECE);
    while (n > 0) {
        size_t piece = n < MSGPACK_READ_PIECE ? n : MSGPACK_READ_PIECE;
        // With n = 1000 the pieces are 256, 256, 256 and 232. The buffer starts at 256, is asked
        // for 256 more, and then for 488, the rest of the value, where doubling would ask for 512.
        if (piece > vstr.alloc - vstr.len) {
            // Doubles, but never past what the value still declares.
            vstr_hint_size(&vstr, vstr.len < n ? vstr.len : n);
        }
        read_bytes(s, vstr_add_len(&vstr, piece), piece, false);
        n -= piece;
    }
    if (type == &qn_type_str) {
        // Checks that the text is UTF-8.
        return qn_obj_new_str_from_vstr(&vstr);
    }
    return qn_obj_new_str_type_from_vstr(type, &vstr);
}

static void write_bytes(msgpack_stream_t *s, const void *buf, size_t n) {
    // An empty string or buffer has no body to write; without this return, a stream answering 0
    // would raise EOFError.
    if (n == 0) {
        return;
    }
    int errcode = 0;
    qn_uint_t put = s->proto->write(s->stream, buf, n, &errcode);
    if (put == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    if (put == 0) {
        nlr_raise(qn_obj_new_exception(&qn_type_EOFError));
    }
}

// A type byte followed by size bytes of value, big-endian.
static void write_head(msgpack_stream_t *s, uint8_t type, size_t size, uint32_t value) {
    // A size of 0 sends the type byte alone, and buf allows at most 4. Negative numbers arrive
    // converted to uint32_t, so their low bytes are the two's-complement form: -200 with size 2 is
    // sent as FF 38.
    uint8_t buf[5] = {type};
    for (size_t i = 0; i < size; ++i) {
        buf[1 + i] = (uint8_t)(value >> (8 * (size - 1 - i)));
    }
    write_bytes(s, buf, 1 + size);
}

// The 8-, 16- or 32-bit length form starting at base.
static void write_size(msgpack_stream_t *s, uint8_t base, size_t n) {
    // A length of 300 at base 0xD9 gives DA 01 2C. The three forms use consecutive type bytes,
    // from which unpack derives the width of the length.
    if (n < 256) {
        write_head(s, base, 1, (uint32_t)n);
    } else if (n <= 0xFFFF) {
        write_head(s, (uint8_t)(base + 1), 2, (uint32_t)n);
    } else {
        write_head(s, (uint8_t)(base + 2), 4, (uint32_t)n);
    }
}

// The fix form for short containers, else the 16- or 32-bit count form.
static void write_count(msgpack_stream_t *s, uint8_t fix, uint8_t base16, size_t n) {
    // Up to 15 the count fits in the low four bits of fix: a list of 3 starts with 93, a list of
    // 20 with DC 00 14.
    if (n <= 15) {
        write_head(s, (uint8_t)(fix | n), 0, 0);
    } else if (n <= 0xFFFF) {
        write_head(s, base16, 2, (uint32_t)n);
    } else {
        write_head(s, (uint8_t)(base16 + 1), 4, (uint32_t)n);
    }
}

// The first matching test decides the format. Containers write their count, then call pack for
// each element with the same default_fun. Types are compared exactly, so an instance of a subclass
// of list or dict does not take the container branches.
static void pack(msgpack_stream_t *s, qn_obj_t obj, qn_obj_t default_fun) {
    qn_cstack_check();
    if (qn_obj_is_small_int(obj)) {
        qn_int_t v = qn_obj_small_int_value(obj);
        // The low byte of v is the whole encoding: 5 is 05 and -5 is FB, which unpack sign-extends
        // again.
        if (v >= -31 && v <= 127) {
            write_head(s, (uint8_t)v, 0, 0);
        } else if (v >= -128 && v <= 127) {
            write_head(s, 0xD0, 1, (uint32_t)v);
        } else if (v >= -32768 && v <= 32767) {
            write_head(s, 0xD1, 2, (uint32_t)v);
        } else {
            write_head(s, 0xD2, 4, (uint32_t)v);
        }
        return;
    }
    if (qn_obj_is_str(obj)) {
        size_t len;
        const char *data = qn_obj_str_get_data(obj, &len);
        if (len <= 31) {
            write_head(s, (uint8_t)(0xA0 | len), 0, 0);
        } else {
            write_size(s, 0xD9, len);
        }
        write_bytes(s, data, len);
        return;
    }
    if (qn_obj_is_float(obj)) {
        // Floats are written in the 32-bit form; unpack also accepts the 64-bit one.
        write_head(s, 0xCA, 4, qn_float_bits(qn_obj_float_get(obj)));
        return;
    }
    if (obj == qn_const_none || obj == qn_const_false || obj == qn_const_true) {
        write_head(s, obj == qn_const_none ? 0xC0 : obj == qn_const_false ? 0xC2 : 0xC3, 0, 0);
        return;
    }
    const qn_obj_type_t *type = qn_obj_get_type(obj);
    if (type == &mod_msgpack_exttype_type) {
        const mod_msgpack_extype_obj_t *ext = (const mod_msgpack_extype_obj_t *)obj;
        qn_buffer_info_t info;
        qn_get_buffer_raise(ext->data, &info, QN_BUFFER_READ);
        static const uint8_t fixext_lengths[] = {1, 2, 4, 8, 16};
        // The index of the length selects the type byte: 8 is at index 3 and gives 0xD7. memchr
        // compares just the low byte, so 257 would match 1 if the test for 16 did not exclude it.
        // Lengths such as 0 or 3 take the forms from 0xC7 on.
        const uint8_t *fixed = (const uint8_t *)memchr(fixext_lengths, (int)info.len, sizeof(fixext_lengths));
        if (info.len <= 16 && fixed != nullptr) {
            write_head(s, (uint8_t)(0xD4 + (fixed - fixext_lengths)), 0, 0);
        } else {
            write_size(s, 0xC7, info.len);
        }
        // The code is one byte between the length and the data; -1 goes out as FF.
        write_head(s, (uint8_t)ext->code, 0, 0);
        write_bytes(s, info.buf, info.len);
        return;
    }
    if (type == &qn_type_tuple || type == &qn_type_list) {
        size_t len;
        qn_obj_t *items;
        qn_obj_get_array(obj, &len, &items);
        write_count(s, 0x90, 0xDC, len);
        for (size_t i = 0; i < len; ++i) {
            pack(s, items[i], default_fun);
        }
        return;
    }
    if (type == &qn_type_dict) {
        qn_map_t *map = &((qn_obj_dict_t *)obj)->map;
        // used counts the filled slots, while the loop walks the whole table and skips the empty
        // ones, so the count sent matches the pairs that follow.
        write_count(s, 0x80, 0xDE, map->used);
        for (size_t i = 0; i < map->alloc; ++i) {
            if (qn_map_slot_is_filled(map, i)) {
                pack(s, map->table[i].key, default_fun);
                pack(s, map->table[i].value, default_fun);
            }
        }
        return;
    }
    // Objects not matched above that offer a readable buffer go out as binary data, before
    // default_fun is considered.
    qn_buffer_info_t info;
    if (qn_get_buffer(obj, &info, QN_BUFFER_READ)) {
        write_size(s, 0xC4, info.len);
        write_bytes(s, info.buf, info.len);
        return;
    }
    if (default_fun == QN_OBJ_NULL) {
        qn_raise_ValueError(QN_ERROR_TEXT("no default packer"));
    }
    // The replacement is packed without a default_fun, so if it or an element inside it has no
    // format either, ValueError is raised instead of the function being called again.
    pack(s, qn_call_function_1(default_fun, obj), QN_OBJ_NULL);
}

static qn_obj_t unpack(msgpack_stream_t *s, qn_obj_t ext_hook, bool use_list, bool at_start);

static qn_obj_t unpack_array(msgpack_stream_t *s, uint32_t n, qn_obj_t ext_hook, bool use_list) {
    // The elements are gathered in a list even when a tuple is wanted, because a tuple's size
    // would have to be taken from the declared count.
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        qn_obj_list_append(list, unpack(s, ext_hook, use_list, false));
    }
    if (use_list) {
        return list;
    }
    const qn_obj_list_t *items = (const qn_obj_list_t *)list;
    return qn_obj_new_tuple(items->len, items->items);
}

static qn_obj_t unpack_map(msgpack_stream_t *s, uint32_t n, qn_obj_t ext_hook, bool use_list) {
    qn_obj_t dict = qn_obj_new_dict(0);
    for (uint32_t i = 0; i < n; ++i) {
        // The key precedes its value in the stream, so it is read in a separate statement. A
        // repeated key keeps the last value.
        qn_obj_t key = unpack(s, ext_hook, use_list, false);
        qn_obj_dict_store(dict, key, unpack(s, ext_hook, use_list, false));
    }
    return dict;
}

static qn_obj_t unpack_ext(msgpack_stream_t *s, uint32_t n, qn_obj_t ext_hook) {
    // The caller has already read the length; the signed code comes next and then n bytes of data.
    int8_t code = (int8_t)read_uint(s, 1);
    qn_obj_t data = read_string(s, n, &qn_type_bytes);
    if (ext_hook != QN_OBJ_NULL) {
        return qn_call_function_2(ext_hook, qn_obj_new_small_int(code), data);
    }
    return mod_msgpack_exttype_new(code, data);
}

static qn_obj_t unpack(msgpack_stream_t *s, qn_obj_t ext_hook, bool use_list, bool at_start) {
    qn_cstack_check();
    uint8_t b;
    read_bytes(s, &b, 1, at_start);
    // These tests rely on their order, each range starting where the one before ended. The cast
    // makes 0xE0 to 0xFF the numbers -32 to -1.
    if (b <= 0x7F || b >= 0xE0) {
        return qn_obj_new_small_int((int8_t)b);
    }
    if (b <= 0x8F) {
        return unpack_map(s, b & 0xF, ext_hook, use_list);
    }
    if (b <= 0x9F) {
        return unpack_array(s, b & 0xF, ext_hook, use_list);
    }
    if (b <= 0xBF) {
        return read_string(s, b & 0x1F, &qn_type_str);
    }
    switch (b) {
        case 0xC0: return qn_const_none;
        case 0xC2: return qn_const_false;
        case 0xC3: return qn_const_true;
        case 0xC4: case 0xC5: case 0xC6:
            // The distance from the base gives the width of the length: 0xC4, 0xC5 and 0xC6 shift
            // 1 to 1, 2 and 4 bytes.
            return read_string(s, read_uint(s, (size_t)1 << (b - 0xC4)), &qn_type_bytes);
        case 0xC7: case 0xC8: case 0xC9:
            return unpack_ext(s, read_uint(s, (size_t)1 << (b - 0xC7)), ext_hook);
        case 0xCA:
            return qn_obj_new_float(qn_float_from_bits(read_uint(s, 4)));
        case 0xCB: {
            uint64_t bits = read_uint64(s);
            double d;
            memcpy(&d, &bits, sizeof(d));
            return qn_obj_new_float((qn_float_t)d);
        }
        case 0xCC: case 0xCD:
            return qn_obj_new_small_int((qn_int_t)read_uint(s, (size_t)1 << (b - 0xCC)));
        // A 32-bit unsigned value may not fit a small int, unlike the 8- and 16-bit ones above.
        case 0xCE: return qn_obj_new_int_from_uint(read_uint(s, 4));
        case 0xCF: return qn_obj_new_int_from_ull(read_uint64(s));
        // The cast restores the sign: FE is read as 254 and becomes -2.
        case 0xD0: return qn_obj_new_small_int((int8_t)read_uint(s, 1));
        case 0xD1: return qn_obj_new_small_int((int16_t)read_uint(s, 2));
        case 0xD2: return qn_obj_new_int((int32_t)read_uint(s, 4));
        case 0xD3: return qn_obj_new_int_from_ll((long long)read_uint64(s));
        case 0xD4: case 0xD5: case 0xD6: case 0xD7: case 0xD8:
            // The length is in the type byte itself: 0xD7 is 1 << 3, or 8 bytes.
            return unpack_ext(s, 1u << (b - 0xD4), ext_hook);
        case 0xD9: case 0xDA: case 0xDB:
            return read_string(s, read_uint(s, (size_t)1 << (b - 0xD9)), &qn_type_str);
        case 0xDC: case 0xDD:
            // Counts have no 8-bit form, so the shift starts from 2 bytes: 0xDC has 2 and 0xDD has
            // 4.
            return unpack_array(s, read_uint(s, (size_t)2 << (b - 0xDC)), ext_hook, use_list);
        case 0xDE: case 0xDF:
            return unpack_map(s, read_uint(s, (size_t)2 << (b - 0xDE)), ext_hook, use_list);
        default:
            qn_raise_ValueError(QN_ERROR_TEXT("Invalid format"));
    }
}

void common_hal_msgpack_pack(qn_obj_t obj, qn_obj_t stream, qn_obj_t default_fun) {
    msgpack_stream_t s = {stream, qn_get_stream_raise(stream, QN_STREAM_OP_WRITE)};
    pack(&s, obj, default_fun);
}

qn_obj_t common_hal_msgpack_unpack(qn_obj_t stream, qn_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = {stream, qn_get_stream_raise(stream, QN_STREAM_OP_READ)};
    // Reads one value and leaves what follows in the stream for the next call.
    return unpack(&s, ext_hook, use_list, true);
}
