// The object word, type objects and the generic operations on values.
//
// Every value is one 32-bit word.  The low bits say what the word holds:
//   ...xxxx1  small integer (31-bit signed, value in bits 31..1)
//   ...xxx00  pointer to a record whose first word is its type (0 is null)
//   0x007FFFF0 bits with 0110 below and the top nine bits 0: interned string
//   same with 1110 below: an immediate (None 0x0E, False 0x1E, True 0x3E)
//   ...xxx10  otherwise a boxed single-precision float
#pragma once

#include <cstring>
#include <initializer_list>

#include "py/qnconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

typedef uintptr_t qn_obj_t;
typedef intptr_t qn_int_t;
typedef uintptr_t qn_uint_t;
typedef float qn_float_t;

struct qn_obj_type_t;
struct qn_print_t;
struct qn_obj_dict_t;

// Words that are never objects.  Null means "not found" or "not handled";
// the sentinel marks store requests and deleted hash-table slots.
#define QN_OBJ_NULL ((qn_obj_t)0)
#define QN_OBJ_SENTINEL ((qn_obj_t)4)

#define qn_const_none ((qn_obj_t)0x0E)
#define qn_const_false ((qn_obj_t)0x1E)
#define qn_const_true ((qn_obj_t)0x3E)

// Small integers.
#define QN_SMALL_INT_MIN ((qn_int_t)(-(1 << 30)))
#define QN_SMALL_INT_MAX ((qn_int_t)((1 << 30) - 1))

static inline bool qn_obj_is_small_int(qn_obj_t o) { return (o & 1) != 0; }
static inline qn_int_t qn_obj_small_int_value(qn_obj_t o) { return (qn_int_t)o >> 1; }
static inline constexpr qn_obj_t qn_obj_new_small_int(qn_int_t v) { return ((qn_uint_t)v << 1) | 1; }
static inline bool qn_small_int_fits(qn_int_t v) { return v >= QN_SMALL_INT_MIN && v <= QN_SMALL_INT_MAX; }
#define QN_OBJ_NEW_SMALL_INT(v) ((qn_obj_t)((((qn_uint_t)(v)) << 1) | 1))

// Interned strings and immediates share the top-nine-bits-zero pattern.
static inline bool qn_obj_is_qstr(qn_obj_t o) { return (o & 0xFF80000F) == 0x00000006; }
static inline qstr qn_obj_qstr_value(qn_obj_t o) { return o >> 4; }
static inline constexpr qn_obj_t qn_obj_new_qstr(qstr q) { return ((qn_obj_t)q << 4) | 6; }
#define QN_OBJ_NEW_QSTR(q) ((qn_obj_t)((((qn_uint_t)(q)) << 4) | 6))

static inline bool qn_obj_is_immediate(qn_obj_t o) { return (o & 0xFF80000F) == 0x0000000E; }
static inline qn_obj_t qn_obj_new_bool(bool b) { return b ? qn_const_true : qn_const_false; }
static inline bool qn_obj_is_bool(qn_obj_t o) { return o == qn_const_false || o == qn_const_true; }

static inline bool qn_obj_is_obj(qn_obj_t o) { return (o & 3) == 0; }

// Floats are boxed in the word: the exponent is rotated so that words with
// the top nine bits clear decode to infinities and NaN, and the two lowest
// mantissa bits are dropped.  Every NaN boxes to one word, so no float word
// looks like an interned string or an immediate.
#define QN_OBJ_FLOAT_NAN_WORD ((qn_obj_t)0x00400002)

static inline bool qn_obj_is_float(qn_obj_t o) {
    return (o & 3) == 2 && (o & 0xFF800007) != 6;
}
static inline uint32_t qn_float_bits(qn_float_t f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
static inline qn_float_t qn_float_from_bits(uint32_t u) {
    qn_float_t f;
    memcpy(&f, &u, 4);
    return f;
}
static inline qn_obj_t qn_obj_new_float(qn_float_t f) {
    if (f != f) {
        return QN_OBJ_FLOAT_NAN_WORD;
    }
    uint32_t u = qn_float_bits(f);
    return (qn_obj_t)(((u & ~3u) | 2u) + 0x80800000u);
}
static inline qn_float_t qn_obj_float_get(qn_obj_t o) {
    uint32_t u = ((uint32_t)(o + 0x7F800000u) & ~3u) | (((uint32_t)o >> 2) & 3u);
    return qn_float_from_bits(u);
}

// Every heap or read-only object starts with its type.
struct qn_obj_base_t {
    const qn_obj_type_t *type;
};

// Print kinds passed to every print slot.
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} qn_print_kind_t;

typedef enum {
    QN_UNARY_OP_POSITIVE,
    QN_UNARY_OP_NEGATIVE,
    QN_UNARY_OP_INVERT,
    QN_UNARY_OP_NOT,
    QN_UNARY_OP_BOOL,
    QN_UNARY_OP_LEN,
    QN_UNARY_OP_HASH,
    QN_UNARY_OP_ABS,
    QN_UNARY_OP_INT_MAYBE,
    QN_UNARY_OP_FLOAT_MAYBE,
    QN_UNARY_OP_COMPLEX_MAYBE,
    QN_UNARY_OP_SIZEOF,
} qn_unary_op_t;

// The order is part of the bytecode: in-place = plain - 13, reverse = plain + 15.
typedef enum {
    QN_BINARY_OP_LESS,
    QN_BINARY_OP_MORE,
    QN_BINARY_OP_EQUAL,
    QN_BINARY_OP_LESS_EQUAL,
    QN_BINARY_OP_MORE_EQUAL,
    QN_BINARY_OP_NOT_EQUAL,
    QN_BINARY_OP_IN,
    QN_BINARY_OP_IS,
    QN_BINARY_OP_EXCEPTION_MATCH,

    QN_BINARY_OP_INPLACE_OR,
    QN_BINARY_OP_INPLACE_XOR,
    QN_BINARY_OP_INPLACE_AND,
    QN_BINARY_OP_INPLACE_LSHIFT,
    QN_BINARY_OP_INPLACE_RSHIFT,
    QN_BINARY_OP_INPLACE_ADD,
    QN_BINARY_OP_INPLACE_SUBTRACT,
    QN_BINARY_OP_INPLACE_MULTIPLY,
    QN_BINARY_OP_INPLACE_MAT_MULTIPLY,
    QN_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    QN_BINARY_OP_INPLACE_TRUE_DIVIDE,
    QN_BINARY_OP_INPLACE_MODULO,
    QN_BINARY_OP_INPLACE_POWER,

    QN_BINARY_OP_OR,
    QN_BINARY_OP_XOR,
    QN_BINARY_OP_AND,
    QN_BINARY_OP_LSHIFT,
    QN_BINARY_OP_RSHIFT,
    QN_BINARY_OP_ADD,
    QN_BINARY_OP_SUBTRACT,
    QN_BINARY_OP_MULTIPLY,
    QN_BINARY_OP_MAT_MULTIPLY,
    QN_BINARY_OP_FLOOR_DIVIDE,
    QN_BINARY_OP_TRUE_DIVIDE,
    QN_BINARY_OP_MODULO,
    QN_BINARY_OP_POWER,

    QN_BINARY_OP_DIVMOD,
    QN_BINARY_OP_CONTAINS,

    QN_BINARY_OP_REVERSE_OR,
    QN_BINARY_OP_REVERSE_XOR,
    QN_BINARY_OP_REVERSE_AND,
    QN_BINARY_OP_REVERSE_LSHIFT,
    QN_BINARY_OP_REVERSE_RSHIFT,
    QN_BINARY_OP_REVERSE_ADD,
    QN_BINARY_OP_REVERSE_SUBTRACT,
    QN_BINARY_OP_REVERSE_MULTIPLY,
    QN_BINARY_OP_REVERSE_MAT_MULTIPLY,
    QN_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    QN_BINARY_OP_REVERSE_TRUE_DIVIDE,
    QN_BINARY_OP_REVERSE_MODULO,
    QN_BINARY_OP_REVERSE_POWER,

    QN_BINARY_OP_NOT_IN,
    QN_BINARY_OP_IS_NOT,
} qn_binary_op_t;

static_assert(QN_BINARY_OP_INPLACE_POWER == 21 && QN_BINARY_OP_POWER == 34);
static_assert(QN_BINARY_OP_REVERSE_POWER == 49 && QN_BINARY_OP_IS_NOT == 51);
static_assert(QN_BINARY_OP_OR - 13 == QN_BINARY_OP_INPLACE_OR);
static_assert(QN_BINARY_OP_OR + 15 == QN_BINARY_OP_REVERSE_OR);

// Type flags.
#define QN_TYPE_FLAG_NONE (0x0000)
#define QN_TYPE_FLAG_HAS_SUBCLASS (0x0001)
#define QN_TYPE_FLAG_SPECIAL_ACCESSORS (0x0002)
#define QN_TYPE_FLAG_EQ_ALWAYS_CALL (0x0004)
#define QN_TYPE_FLAG_EQ_ANY_TYPE (0x0008)
#define QN_TYPE_FLAG_EQ_OWN_NE (0x0010)
#define QN_TYPE_FLAG_BINDS_SELF (0x0020)
#define QN_TYPE_FLAG_NATIVE_FUNCTION (0x0040)
#define QN_TYPE_FLAG_ITER_IS_NEXT (0x0080)
#define QN_TYPE_FLAG_ITER_IS_PAIR (0x0100)
#define QN_TYPE_FLAG_ITER_IS_STREAM (QN_TYPE_FLAG_ITER_IS_NEXT | QN_TYPE_FLAG_ITER_IS_PAIR)
#define QN_TYPE_FLAG_USER_CLASS (0x0200)
#define QN_TYPE_FLAG_STACK_SLICE_OK (0x0400)
#define QN_TYPE_FLAG_JSON_PRINTABLE (0x0800)

// The iterator buffer: room for a small iterator on the caller's stack.
struct qn_obj_iter_buf_t {
    qn_obj_base_t base;
    qn_obj_t buf[3];
};
static_assert(sizeof(qn_obj_iter_buf_t) == 16);

// Buffer protocol.
struct qn_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
#define QN_BUFFER_READ (1)
#define QN_BUFFER_WRITE (2)
#define QN_BUFFER_RW (QN_BUFFER_READ | QN_BUFFER_WRITE)
#define QN_BUFFER_RAISE (4)

// Slot function signatures.
typedef qn_obj_t (*qn_make_new_fun_t)(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args);
typedef void (*qn_print_fun_t)(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind);
typedef qn_obj_t (*qn_call_fun_t)(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args);
typedef qn_obj_t (*qn_unary_op_fun_t)(qn_unary_op_t op, qn_obj_t o);
typedef qn_obj_t (*qn_binary_op_fun_t)(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
typedef void (*qn_attr_fun_t)(qn_obj_t self_in, qstr attr, qn_obj_t *dest);
typedef qn_obj_t (*qn_subscr_fun_t)(qn_obj_t self_in, qn_obj_t index, qn_obj_t value);
typedef qn_obj_t (*qn_getiter_fun_t)(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf);
typedef qn_obj_t (*qn_fun_1_t)(qn_obj_t);
typedef int (*qn_buffer_fun_t)(qn_obj_t obj, qn_buffer_info_t *bufinfo, qn_uint_t flags);

struct qn_getiter_iternext_custom_t {
    qn_getiter_fun_t getiter;
    qn_fun_1_t iternext;
};

// One slot of a type: which member is live is known from the slot's kind
// (and, for iter, from the iteration flags).
union qn_type_slot_t {
    qn_make_new_fun_t make_new;
    qn_print_fun_t print;
    qn_call_fun_t call;
    qn_unary_op_fun_t unary_op;
    qn_binary_op_fun_t binary_op;
    qn_attr_fun_t attr;
    qn_subscr_fun_t subscr;
    qn_getiter_fun_t iter;
    qn_fun_1_t iternext;
    const qn_getiter_iternext_custom_t *iter_pair;
    qn_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    const qn_obj_dict_t *locals_dict;
};

// A type object: a header, one index byte per slot kind (1-based, 0 when
// absent) and the present slots only.
// Clang's C++ does not initialise a flexible array member, so there the
// slots get a bound as long as the longest list a definition may give (one
// slot of each kind).
#if defined(__clang__)
#define QN_TYPE_SLOTS_BOUND 12
#else
#define QN_TYPE_SLOTS_BOUND
#endif
struct qn_obj_type_t {
    qn_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    qn_type_slot_t slots[QN_TYPE_SLOTS_BOUND];
};
#if !defined(__clang__)
static_assert(sizeof(qn_obj_type_t) == 20);
#endif

#define QN_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define QN_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
// The iter slot read as the member its iteration flags say it holds.
#define QN_OBJ_TYPE_GET_ITER_SLOT_AS(t, member) ((t)->slots[(t)->slot_index_iter - 1].member)
#define QN_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (QN_OBJ_TYPE_HAS_SLOT(t, f) ? QN_OBJ_TYPE_GET_SLOT(t, f) : nullptr)

// Kinds of slot named in type definitions; iternext and iter_pair name the
// iter slot when the iteration flags give it that meaning.
enum {
    QN_SLOT_KIND_make_new = 1,
    QN_SLOT_KIND_print,
    QN_SLOT_KIND_call,
    QN_SLOT_KIND_unary_op,
    QN_SLOT_KIND_binary_op,
    QN_SLOT_KIND_attr,
    QN_SLOT_KIND_subscr,
    QN_SLOT_KIND_iter,
    QN_SLOT_KIND_buffer,
    QN_SLOT_KIND_protocol,
    QN_SLOT_KIND_parent,
    QN_SLOT_KIND_locals_dict,
    QN_SLOT_KIND_iternext = QN_SLOT_KIND_iter,
    QN_SLOT_KIND_iter_pair = QN_SLOT_KIND_iter,
};

constexpr uint8_t qn_type_slot_position(int kind, std::initializer_list<int> kinds) {
    uint8_t position = 1;
    for (int k : kinds) {
        if (k == kind) {
            return position;
        }
        ++position;
    }
    return 0;
}

// Helpers that split the (slot, value) pairs of a type definition.
#define QN_TYPE_NARGS_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, N, ...) N
#define QN_TYPE_NPAIRS(...) QN_TYPE_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0)
#define QN_TYPE_CAT_(a, b) a##b
#define QN_TYPE_CAT(a, b) QN_TYPE_CAT_(a, b)
#define QN_TYPE_K0()
#define QN_TYPE_K1(s, v) QN_SLOT_KIND_##s
#define QN_TYPE_K2(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K1(__VA_ARGS__)
#define QN_TYPE_K3(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K2(__VA_ARGS__)
#define QN_TYPE_K4(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K3(__VA_ARGS__)
#define QN_TYPE_K5(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K4(__VA_ARGS__)
#define QN_TYPE_K6(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K5(__VA_ARGS__)
#define QN_TYPE_K7(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K6(__VA_ARGS__)
#define QN_TYPE_K8(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K7(__VA_ARGS__)
#define QN_TYPE_K9(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K8(__VA_ARGS__)
#define QN_TYPE_K10(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K9(__VA_ARGS__)
#define QN_TYPE_K11(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K10(__VA_ARGS__)
#define QN_TYPE_K12(s, v, ...) QN_SLOT_KIND_##s, QN_TYPE_K11(__VA_ARGS__)
#define QN_TYPE_V0()
#define QN_TYPE_V1(s, v) {.s = v}
#define QN_TYPE_V2(s, v, ...) {.s = v}, QN_TYPE_V1(__VA_ARGS__)
#define QN_TYPE_V3(s, v, ...) {.s = v}, QN_TYPE_V2(__VA_ARGS__)
#define QN_TYPE_V4(s, v, ...) {.s = v}, QN_TYPE_V3(__VA_ARGS__)
#define QN_TYPE_V5(s, v, ...) {.s = v}, QN_TYPE_V4(__VA_ARGS__)
#define QN_TYPE_V6(s, v, ...) {.s = v}, QN_TYPE_V5(__VA_ARGS__)
#define QN_TYPE_V7(s, v, ...) {.s = v}, QN_TYPE_V6(__VA_ARGS__)
#define QN_TYPE_V8(s, v, ...) {.s = v}, QN_TYPE_V7(__VA_ARGS__)
#define QN_TYPE_V9(s, v, ...) {.s = v}, QN_TYPE_V8(__VA_ARGS__)
#define QN_TYPE_V10(s, v, ...) {.s = v}, QN_TYPE_V9(__VA_ARGS__)
#define QN_TYPE_V11(s, v, ...) {.s = v}, QN_TYPE_V10(__VA_ARGS__)
#define QN_TYPE_V12(s, v, ...) {.s = v}, QN_TYPE_V11(__VA_ARGS__)
#define QN_TYPE_POS(kind, kinds) qn_type_slot_position(kind, {kinds})

// Defines a read-only type object:
//   QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple, QN_QSTR_tuple, flags,
//       make_new, tuple_make_new, print, tuple_print, ...);
// The slots are stored in the order given; the index bytes are computed at
// compile time, so the object is constant data.
#define QN_DEFINE_CONST_OBJ_TYPE(id, type_name, type_flags, ...) \
    QN_DEFINE_CONST_OBJ_TYPE_KINDS_(id, type_name, type_flags, \
        (QN_TYPE_CAT(QN_TYPE_K, QN_TYPE_NPAIRS(__VA_ARGS__))(__VA_ARGS__)), \
        QN_TYPE_CAT(QN_TYPE_V, QN_TYPE_NPAIRS(__VA_ARGS__))(__VA_ARGS__))
#define QN_TYPE_UNPAREN_(...) __VA_ARGS__
#define QN_DEFINE_CONST_OBJ_TYPE_KINDS_(id, type_name, type_flags, kinds, ...) \
    const qn_obj_type_t id = { \
        .base = {&qn_type_type}, \
        .flags = (uint16_t)(type_flags), \
        .name = (uint16_t)(type_name), \
        .slot_index_make_new = QN_TYPE_POS(QN_SLOT_KIND_make_new, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_print = QN_TYPE_POS(QN_SLOT_KIND_print, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_call = QN_TYPE_POS(QN_SLOT_KIND_call, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_unary_op = QN_TYPE_POS(QN_SLOT_KIND_unary_op, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_binary_op = QN_TYPE_POS(QN_SLOT_KIND_binary_op, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_attr = QN_TYPE_POS(QN_SLOT_KIND_attr, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_subscr = QN_TYPE_POS(QN_SLOT_KIND_subscr, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_iter = QN_TYPE_POS(QN_SLOT_KIND_iter, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_buffer = QN_TYPE_POS(QN_SLOT_KIND_buffer, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_protocol = QN_TYPE_POS(QN_SLOT_KIND_protocol, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_parent = QN_TYPE_POS(QN_SLOT_KIND_parent, QN_TYPE_UNPAREN_ kinds), \
        .slot_index_locals_dict = QN_TYPE_POS(QN_SLOT_KIND_locals_dict, QN_TYPE_UNPAREN_ kinds), \
        .slots = {__VA_ARGS__}, \
    }

// Stream protocol, reached through the protocol slot.
#define QN_STREAM_ERROR ((qn_uint_t)-1)
struct qn_stream_p_t {
    uint16_t name;
    qn_uint_t (*read)(qn_obj_t obj, void *buf, qn_uint_t size, int *errcode);
    qn_uint_t (*write)(qn_obj_t obj, const void *buf, qn_uint_t size, int *errcode);
    qn_uint_t (*ioctl)(qn_obj_t obj, qn_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_readinto_compatibility : 1;
};

// Stream ioctl requests, and the argument record of a seek request, whose
// offset is replaced by the new position.
#define QN_STREAM_FLUSH (1)
#define QN_STREAM_SEEK (2)
#define QN_STREAM_POLL (3)
#define QN_STREAM_CLOSE (4)
#define QN_STREAM_TIMEOUT (5)
#define QN_STREAM_GET_OPTS (6)
#define QN_STREAM_SET_OPTS (7)
#define QN_STREAM_GET_DATA_OPTS (8)
#define QN_STREAM_SET_DATA_OPTS (9)
#define QN_STREAM_GET_FILENO (10)
#define QN_STREAM_GET_BUFFER_SIZE (11)
// The stream protocol of o when it offers the operations flags asks for
// (QN_STREAM_OP_READ, QN_STREAM_OP_WRITE, QN_STREAM_OP_IOCTL), else OSError
// "stream operation not supported".
#define QN_STREAM_OP_READ (1)
#define QN_STREAM_OP_WRITE (2)
#define QN_STREAM_OP_IOCTL (4)
const qn_stream_p_t *qn_get_stream_raise(qn_obj_t o, int flags);
// The same, or null instead of raising.
const qn_stream_p_t *qn_get_stream_maybe(qn_obj_t o, int flags);

struct qn_stream_seek_t {
    qn_int_t offset;
    int whence;
};

// Fixed records shared by many files.
struct qn_obj_str_t {
    qn_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

struct qn_obj_singleton_t {
    qn_obj_base_t base;
    qstr name;
};

struct qn_obj_tuple_t {
    qn_obj_base_t base;
    size_t len;
    qn_obj_t items[];
};

struct qn_obj_list_t {
    qn_obj_base_t base;
    size_t alloc;
    size_t len;
    qn_obj_t *items;
};

// The built-in types known to the object model.
extern const qn_obj_type_t qn_type_type;
extern const qn_obj_type_t qn_type_object;
extern const qn_obj_type_t qn_type_NoneType;
extern const qn_obj_type_t qn_type_bool;
extern const qn_obj_type_t qn_type_int;
extern const qn_obj_type_t qn_type_str;
extern const qn_obj_type_t qn_type_bytes;
extern const qn_obj_type_t qn_type_bytearray;
extern const qn_obj_type_t qn_type_float;
extern const qn_obj_type_t qn_type_complex;
extern const qn_obj_type_t qn_type_tuple;
extern const qn_obj_type_t qn_type_list;
extern const qn_obj_type_t qn_type_dict;
extern const qn_obj_type_t qn_type_ellipsis;
extern const qn_obj_type_t qn_type_notimplemented;

extern const qn_obj_singleton_t qn_const_ellipsis_obj;
extern const qn_obj_singleton_t qn_const_notimplemented_obj;
extern const qn_obj_tuple_t qn_const_empty_tuple_obj;
#define qn_const_empty_tuple ((qn_obj_t)&qn_const_empty_tuple_obj)
#define qn_const_ellipsis ((qn_obj_t)&qn_const_ellipsis_obj)
#define qn_const_notimplemented ((qn_obj_t)&qn_const_notimplemented_obj)

static inline qn_obj_t QN_OBJ_FROM_PTR(const void *p) { return (qn_obj_t)p; }
template <typename T = void>
static inline T *QN_OBJ_TO_PTR(qn_obj_t o) { return (T *)o; }

// Generic operations.
// Objects on the heap carry their type in their first word; the immediate
// kinds (small ints, qstrs, singletons, floats) are looked up out of line.
const qn_obj_type_t *qn_obj_get_type_immediate(qn_obj_t o);
static inline const qn_obj_type_t *qn_obj_get_type(qn_obj_t o) {
    if (qn_obj_is_obj(o)) {
        return ((const qn_obj_base_t *)o)->type;
    }
    return qn_obj_get_type_immediate(o);
}
const char *qn_obj_get_type_str(qn_obj_t o);
static inline bool qn_obj_is_type(qn_obj_t o, const qn_obj_type_t *t) {
    return qn_obj_is_obj(o) && o != QN_OBJ_NULL && ((const qn_obj_base_t *)o)->type == t;
}
bool qn_obj_is_str(qn_obj_t o);

void *qn_obj_malloc_helper(size_t size, const qn_obj_type_t *type, bool with_finaliser);
#define qn_obj_malloc(struct_type, obj_type) ((struct_type *)qn_obj_malloc_helper(sizeof(struct_type), obj_type, false))
#define qn_obj_malloc_var(struct_type, item_type, n, obj_type) \
    ((struct_type *)qn_obj_malloc_helper(sizeof(struct_type) + sizeof(item_type) * (n), obj_type, false))
#define qn_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)qn_obj_malloc_helper(sizeof(struct_type), obj_type, true))

bool qn_obj_is_true(qn_obj_t o);
qn_obj_t qn_obj_equal_not_equal(qn_binary_op_t op, qn_obj_t o1, qn_obj_t o2);
bool qn_obj_equal(qn_obj_t o1, qn_obj_t o2);
qn_obj_t qn_obj_len_maybe(qn_obj_t o);
qn_obj_t qn_obj_len(qn_obj_t o);
qn_obj_t qn_obj_subscr(qn_obj_t o, qn_obj_t index, qn_obj_t value);
void qn_obj_print_helper(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind);
void qn_obj_print(qn_obj_t o, qn_print_kind_t kind);
qn_int_t qn_obj_get_int(qn_obj_t o);
bool qn_obj_get_int_maybe(qn_obj_t o, qn_int_t *value);
// A position in a sequence, or a count of items or repetitions: converted as
// by qn_obj_get_int, except that an integer beyond the machine range gives
// INT32_MAX or -INT32_MAX by its sign, further than any length reaches, so
// that bounds clamp, indices are out of range and counts act as unlimited
// (or as nothing, when negative) instead of overflowing.
qn_int_t qn_obj_get_pos(qn_obj_t o);
bool qn_obj_get_pos_maybe(qn_obj_t o, qn_int_t *value);
qn_int_t qn_obj_get_int_truncated(qn_obj_t o);
qn_float_t qn_obj_get_float(qn_obj_t o);
bool qn_obj_get_float_maybe(qn_obj_t o, qn_float_t *value);
void qn_obj_get_complex(qn_obj_t o, qn_float_t *real, qn_float_t *imag);
bool qn_obj_get_complex_maybe(qn_obj_t o, qn_float_t *real, qn_float_t *imag);
void qn_obj_get_array(qn_obj_t o, size_t *len, qn_obj_t **items);
void qn_obj_get_array_fixed_n(qn_obj_t o, size_t n, qn_obj_t **items);
size_t qn_get_index(const qn_obj_type_t *type, size_t len, qn_obj_t index, bool is_slice);
bool qn_obj_is_callable(qn_obj_t o);
qn_obj_t qn_obj_id(qn_obj_t o);
bool qn_get_buffer(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags);
void qn_get_buffer_raise(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags);
qn_obj_t qn_obj_generic_subscript_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf);
qn_obj_t qn_identity(qn_obj_t o);

// Hash of any hashable value as a small-integer word; TypeError when the
// value cannot be hashed.
qn_obj_t qn_obj_hash(qn_obj_t o);

// Subclass test used by exception matching and isinstance; walks parent
// slots, which may hold one base or a tuple of bases.
bool qn_obj_is_subclass_fast(const qn_obj_type_t *object, const qn_obj_type_t *classinfo);

// Operators with their fall-backs (py/runtime.cpp).
qn_obj_t qn_unary_op(qn_unary_op_t op, qn_obj_t o);
qn_obj_t qn_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);

// Integer objects beyond the small range, and the number operators that the
// runtime's fast paths hand over to.
qn_obj_t qn_obj_new_int_from_ll(long long value);
qn_obj_t qn_obj_new_int_from_ull(unsigned long long value);
qn_obj_t qn_obj_int_from_small_as_long(qn_int_t value);
qn_obj_t qn_obj_int_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
qn_obj_t qn_obj_float_binary_op(qn_binary_op_t op, qn_float_t lhs_value, qn_obj_t rhs);
qn_obj_t qn_obj_complex_binary_op(qn_binary_op_t op, qn_float_t lhs_real, qn_float_t lhs_imag, qn_obj_t rhs);
qn_int_t qn_obj_int_get_checked(qn_obj_t o);
qn_int_t qn_obj_int_get_truncated(qn_obj_t o);
qn_float_t qn_obj_int_as_float(qn_obj_t o);
bool qn_obj_complex_get_maybe(qn_obj_t o, qn_float_t *real, qn_float_t *imag);

// Small objects of the core types.
qn_obj_t qn_obj_new_tuple(size_t n, const qn_obj_t *items);
qn_obj_t qn_obj_new_tuple_maybe(size_t n, const qn_obj_t *items);
qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items);
void qn_obj_list_append(qn_obj_t list, qn_obj_t item);
qn_obj_t qn_obj_new_str(const char *data, size_t len);
qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len);
const char *qn_obj_str_get_data(qn_obj_t o, size_t *len);
const char *qn_obj_str_get_str(qn_obj_t o);
qn_obj_t qn_obj_new_int(qn_int_t value);
qn_obj_t qn_obj_new_int_from_uint(qn_uint_t value);
