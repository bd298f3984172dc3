// The int type: small ints in the object word, long ints on the heap.
#include "py/objint.h"
#include "py/objtype.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// A small int or bool widened into an mpz_t on the caller's stack.
struct int_operand_t {
    // z works on the digits in dig, so the struct must not be copied and must outlive every use of
    // the pointer that as_mpz returns.
    mpz_t z;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
};

// The mpz_t of an integer word: long ints give their own, small ints and
// bools are widened into *tmp.  Null when the word is not an integer.
static const mpz_t *as_mpz(qn_obj_t o, int_operand_t *tmp) {
    if (qn_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(&tmp->z, tmp->dig, MPZ_NUM_DIG_FOR_INT, qn_obj_small_int_value(o));
        return &tmp->z;
    }
    if (qn_obj_is_bool(o)) {
        mpz_init_fixed_from_int(&tmp->z, tmp->dig, MPZ_NUM_DIG_FOR_INT, o == qn_const_true ? 1 : 0);
        return &tmp->z;
    }
    if (qn_obj_is_long_int(o)) {
        return &((qn_obj_int_t *)o)->mpz;
    }
    return nullptr;
}

// Methods and conversions take an instance of an int subclass as the int it
// holds; operators do not, so that the subclass's own methods come first.
static const mpz_t *as_mpz_or_raise(qn_obj_t o, int_operand_t *tmp) {
    qn_obj_t native = qn_obj_cast_to_native_base(o, &qn_type_int);
    const mpz_t *z = as_mpz(native != QN_OBJ_NULL ? native : o, tmp);
    if (z == nullptr) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(o));
    }
    return z;
}

// Normal form: a value in the small range becomes a small int (and the
// fresh long int is given back to the heap); anything else stays long,
// including values in [2^30, 2^31) that a machine word would hold.
static qn_obj_t int_normalise(qn_obj_int_t *o) {
    qn_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && qn_small_int_fits(v)) {
        mpz_deinit(&o->mpz);
        m_free(o);
        return qn_obj_new_small_int(v);
    }
    return (qn_obj_t)o;
}

// A long int keeps its digits in its own record, right after the mpz_t: one
// allocation per number.  The record holds no pointer to another heap
// allocation (its type is static), so it is allocated pointer-free and the
// collector never scans the digits; should an operation need more digits
// than it was given, they move to storage of their own and the record is
// scanned from then on (see mpz_need_dig).  The room asked for is rounded up
// to fill the record's last heap block.
static qn_obj_int_t *new_long_with_room(size_t n_dig) {
    constexpr size_t per_block = QUARN_BYTES_PER_GC_BLOCK / sizeof(mpz_dig_t);
    static_assert(sizeof(qn_obj_int_t) % QUARN_BYTES_PER_GC_BLOCK == 0);
    if (n_dig > MPZ_MAX_DIG) {
        m_malloc_fail((size_t)-1);
    }
    n_dig = n_dig < MPZ_NUM_DIG_FOR_LL ? MPZ_NUM_DIG_FOR_LL : n_dig;
    n_dig = (n_dig + per_block - 1) / per_block * per_block;
    // Every digit is written before it is read, so the record is not
    // cleared.
    size_t n_bytes = sizeof(qn_obj_int_t) + n_dig * sizeof(mpz_dig_t);
    qn_obj_int_t *o = (qn_obj_int_t *)gc_alloc(n_bytes, GC_ALLOC_FLAG_POINTER_FREE | GC_ALLOC_FLAG_UNCLEARED);
    if (o == nullptr) {
        m_malloc_fail(n_bytes);
    }
    o->base.type = &qn_type_int;
    mpz_init_inline(&o->mpz, n_dig);
    return o;
}

static qn_obj_int_t *new_long_from_int(qn_int_t value) {
    qn_obj_int_t *o = new_long_with_room(MPZ_NUM_DIG_FOR_INT);
    mpz_set_from_int(&o->mpz, value);
    return o;
}

// Values of at most 63 bits, which most long-int arithmetic in programs
// sees, are worked out in a 64-bit word instead of digit by digit.
static bool as_i64(qn_obj_t o, int64_t *value) {
    if (qn_obj_is_small_int(o)) {
        *value = qn_obj_small_int_value(o);
        return true;
    }
    if (qn_obj_is_bool(o)) {
        *value = o == qn_const_true ? 1 : 0;
        return true;
    }
    if (!qn_obj_is_long_int(o)) {
        return false;
    }
    const mpz_t *z = &((const qn_obj_int_t *)o)->mpz;
    size_t len = z->len;
    if (len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    // The two 32-bit halves of the magnitude, without 64-bit shifts.
    const mpz_dig_t *d = z->dig;
    uint32_t lo = len == 0 ? 0 : len == 1 ? d[0] : d[0] | (uint32_t)d[1] << MPZ_DIG_SIZE;
    uint32_t hi = len <= 2 ? 0 : len == 3 ? d[2] : d[2] | (uint32_t)d[3] << MPZ_DIG_SIZE;
    if (hi >> 31) {
        return false;
    }
    int64_t mag = (int64_t)(((uint64_t)hi << 32) | lo);
    *value = z->neg ? -mag : mag;
    return true;
}

static qn_obj_t int_from_i64(int64_t value) {
    if (value >= QN_SMALL_INT_MIN && value <= QN_SMALL_INT_MAX) {
        return qn_obj_new_small_int((qn_int_t)value);
    }
    qn_obj_int_t *o = new_long_with_room(MPZ_NUM_DIG_FOR_LL);
    mpz_set_from_ll(&o->mpz, value, true);
    return (qn_obj_t)o;
}

static int64_t i64_floor_divide(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

static int64_t i64_modulo(int64_t a, int64_t b) {
    int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// A tuple of two ints, filled in place: no array of them is live across a
// call (which would need unwinding support under the sanitizer).
static qn_obj_t i64_pair(qn_obj_t quo, qn_obj_t rem) {
    qn_obj_tuple_t *pair = (qn_obj_tuple_t *)qn_obj_new_tuple(2, nullptr);
    pair->items[0] = quo;
    pair->items[1] = rem;
    return (qn_obj_t)pair;
}

// Whether a 64-bit sum, difference or product overflows, without storing
// the result.  Other compilers than GCC lack the store-free form; for them
// the result goes to a local.
#if defined(__GNUC__) && !defined(__clang__)
#define I64_ADD_OVERFLOWS(a, b) __builtin_add_overflow_p(a, b, (int64_t)0)
#define I64_SUB_OVERFLOWS(a, b) __builtin_sub_overflow_p(a, b, (int64_t)0)
#define I64_MUL_OVERFLOWS(a, b) __builtin_mul_overflow_p(a, b, (int64_t)0)
#else
static inline bool i64_add_overflows(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r);
}
static inline bool i64_sub_overflows(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_sub_overflow(a, b, &r);
}
static inline bool i64_mul_overflows(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_mul_overflow(a, b, &r);
}
#define I64_ADD_OVERFLOWS(a, b) i64_add_overflows(a, b)
#define I64_SUB_OVERFLOWS(a, b) i64_sub_overflows(a, b)
#define I64_MUL_OVERFLOWS(a, b) i64_mul_overflows(a, b)
#endif

// The operation on two values of at most 63 bits, or null when its result
// may not fit a 64-bit word or it is left to the general path (shifts,
// powers, true division, and every error, which the general path raises).
static qn_obj_t i64_binary_op(qn_binary_op_t op, int64_t a, int64_t b) {
    // The overflow tests store nothing and no count is shifted by: either
    // would need unwinding support in the sanitizer build.
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(a < b);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(a > b);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(a == b);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(a <= b);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(a >= b);
        case QN_BINARY_OP_NOT_EQUAL:
            return qn_obj_new_bool(a != b);
        case QN_BINARY_OP_ADD:
            return I64_ADD_OVERFLOWS(a, b) ? QN_OBJ_NULL
                                                              : int_from_i64((int64_t)((uint64_t)a + (uint64_t)b));
        case QN_BINARY_OP_SUBTRACT:
            return I64_SUB_OVERFLOWS(a, b) ? QN_OBJ_NULL
                                                              : int_from_i64((int64_t)((uint64_t)a - (uint64_t)b));
        case QN_BINARY_OP_MULTIPLY:
            return I64_MUL_OVERFLOWS(a, b) ? QN_OBJ_NULL
                                                              : int_from_i64((int64_t)((uint64_t)a * (uint64_t)b));
        case QN_BINARY_OP_AND:
            return int_from_i64(a & b);
        case QN_BINARY_OP_OR:
            return int_from_i64(a | b);
        case QN_BINARY_OP_XOR:
            return int_from_i64(a ^ b);
        case QN_BINARY_OP_FLOOR_DIVIDE:
        case QN_BINARY_OP_MODULO:
        case QN_BINARY_OP_DIVMOD: {
            if (b == 0) {
                return QN_OBJ_NULL;
            }
            if (op == QN_BINARY_OP_FLOOR_DIVIDE) {
                return int_from_i64(i64_floor_divide(a, b));
            }
            if (op == QN_BINARY_OP_MODULO) {
                return int_from_i64(i64_modulo(a, b));
            }
            return i64_pair(int_from_i64(i64_floor_divide(a, b)), int_from_i64(i64_modulo(a, b)));
        }
        default:
            return QN_OBJ_NULL;
    }
}

static bool is_sequence_for_repeat(qn_obj_t o) {
    return qn_obj_is_str(o) || qn_obj_is_type(o, &qn_type_bytes) || qn_obj_is_type(o, &qn_type_tuple)
           || qn_obj_is_type(o, &qn_type_list);
}

static void int_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = qn_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, str, fmt_size);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

static qn_obj_t int_unary_op(qn_unary_op_t op, qn_obj_t o) {
    if (qn_obj_is_small_int(o)) {
        qn_int_t v = qn_obj_small_int_value(o);
        switch (op) {
            case QN_UNARY_OP_BOOL:
                return qn_obj_new_bool(v != 0);
            case QN_UNARY_OP_HASH:
            case QN_UNARY_OP_POSITIVE:
            case QN_UNARY_OP_INT_MAYBE:
                return o;
            case QN_UNARY_OP_NEGATIVE:
                return qn_obj_new_int(-v);
            case QN_UNARY_OP_INVERT:
                return qn_obj_new_small_int(~v);
            case QN_UNARY_OP_ABS:
                return v < 0 ? qn_obj_new_int(-v) : o;
            case QN_UNARY_OP_FLOAT_MAYBE:
                return qn_obj_new_float((qn_float_t)v);
            default:
                return QN_OBJ_NULL;
        }
    }
    qn_obj_int_t *self = (qn_obj_int_t *)o;
    qn_obj_int_t *result;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(!mpz_is_zero(&self->mpz));
        case QN_UNARY_OP_HASH:
            return qn_obj_new_small_int(mpz_hash(&self->mpz));
        case QN_UNARY_OP_POSITIVE:
        case QN_UNARY_OP_INT_MAYBE:
            return o;
        case QN_UNARY_OP_FLOAT_MAYBE:
            return qn_obj_new_float(mpz_as_float(&self->mpz));
        case QN_UNARY_OP_NEGATIVE:
            result = qn_obj_int_new_mpz();
            mpz_neg_inpl(&result->mpz, &self->mpz);
            return int_normalise(result);
        case QN_UNARY_OP_INVERT:
            result = qn_obj_int_new_mpz();
            mpz_not_inpl(&result->mpz, &self->mpz);
            return int_normalise(result);
        case QN_UNARY_OP_ABS:
            if (!mpz_is_neg(&self->mpz)) {
                return o;
            }
            result = qn_obj_int_new_mpz();
            mpz_abs_inpl(&result->mpz, &self->mpz);
            return int_normalise(result);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t int_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return qn_obj_new_small_int(0);
    }
    qn_obj_t x = args[0];
    size_t len;
    const char *text;
    if (n_args == 2) {
        if (!qn_obj_is_str(x) && !qn_obj_is_type(x, &qn_type_bytes)) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                    (qstr)qn_obj_get_type(x)->name, (qstr)QN_QSTR_str);
        }
        qn_int_t base = qn_obj_get_int(args[1]);
        text = qn_obj_str_get_data(x, &len);
        return qn_parse_num_integer(text, len, (int)base, nullptr);
    }
    if (qn_obj_is_int(x)) {
        return x;
    }
    if (qn_obj_is_bool(x)) {
        return qn_obj_new_small_int(x == qn_const_true ? 1 : 0);
    }
    qn_obj_t as_int = qn_unary_op(QN_UNARY_OP_INT_MAYBE, x);
    if (as_int != QN_OBJ_NULL) {
        return as_int;
    }
    qn_buffer_info_t info;
    if (qn_obj_is_str(x) || qn_obj_is_type(x, &qn_type_bytes)) {
        text = qn_obj_str_get_data(x, &len);
        return qn_parse_num_integer(text, len, 10, nullptr);
    }
    if (qn_get_buffer(x, &info, QN_BUFFER_READ)) {
        return qn_parse_num_integer((const char *)info.buf, info.len, 10, nullptr);
    }
    if (qn_obj_is_float(x)) {
        return qn_obj_new_int_from_float(qn_obj_float_get(x));
    }
    qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(x));
}

// Methods.

static qn_obj_t int_bit_length(qn_obj_t self_in) {
    int_operand_t tmp;
    const mpz_t *z = as_mpz_or_raise(self_in, &tmp);
    return qn_obj_new_int_from_uint((qn_uint_t)mpz_bit_length(z));
}

static bool byteorder_is_big(qn_obj_t byteorder) {
    if (qn_obj_is_str(byteorder)) {
        size_t len;
        const char *text = qn_obj_str_get_data(byteorder, &len);
        if (len == 3 && memcmp(text, "big", 3) == 0) {
            return true;
        }
        if (len == 6 && memcmp(text, "little", 6) == 0) {
            return false;
        }
    }
    qn_arg_error_invalid(QN_QSTR_byteorder);
}

// Whether z fits length bytes: unsigned values in [0, 2^(8 length)),
// signed ones in [-2^(8 length - 1), 2^(8 length - 1)).
static bool fits_bytes(const mpz_t *z, size_t length, bool is_signed) {
    if (mpz_is_zero(z)) {
        return true;
    }
    if (!is_signed && mpz_is_neg(z)) {
        return false;
    }
    size_t bits = mpz_bit_length(z);
    if (length > bits / 8 + 1) {
        return true;
    }
    size_t avail = 8 * length;
    if (!is_signed) {
        return bits <= avail;
    }
    if (bits < avail) {
        return true;
    }
    return mpz_is_neg(z) && bits == avail && mpz_is_pow2(z);
}

static const qn_arg_t to_bytes_args[] = {
    {QN_QSTR_length, QN_ARG_INT, {.u_int = 1}},
    {QN_QSTR_byteorder, QN_ARG_OBJ, {.u_obj = QN_OBJ_NEW_QSTR(QN_QSTR_big)}},
    {QN_QSTR_signed, (uint16_t)(QN_ARG_BOOL | QN_ARG_KW_ONLY), {.u_bool = false}},
};

static qn_obj_t int_to_bytes(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_arg_val_t vals[QN_ARRAY_SIZE(to_bytes_args)];
    qn_arg_parse_all(n_args - 1, args + 1, kw_args, QN_ARRAY_SIZE(to_bytes_args), to_bytes_args, vals);
    int_operand_t tmp;
    const mpz_t *z = as_mpz_or_raise(args[0], &tmp);
    qn_int_t length = vals[0].u_int;
    bool big_endian = byteorder_is_big(vals[1].u_obj);
    bool is_signed = vals[2].u_bool;
    if (length < 0) {
        nlr_raise(qn_obj_new_exception(&qn_type_ValueError));
    }
    if (!fits_bytes(z, (size_t)length, is_signed)) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("value must fit in %d byte(s)"), (int)length);
    }
    uint8_t stack_buf[16];
    uint8_t *buf = stack_buf;
    if ((size_t)length > sizeof(stack_buf)) {
        buf = (uint8_t *)m_malloc_without_collect((size_t)length);
    }
    mpz_as_bytes(z, big_endian, (size_t)length, buf);
    qn_obj_t result = qn_obj_new_bytes(buf, (size_t)length);
    if (buf != stack_buf) {
        m_free(buf);
    }
    return result;
}

static const qn_arg_t from_bytes_args[] = {
    {QN_QSTR_bytes, (uint16_t)(QN_ARG_OBJ | QN_ARG_REQUIRED), {.u_obj = QN_OBJ_NULL}},
    {QN_QSTR_byteorder, QN_ARG_OBJ, {.u_obj = QN_OBJ_NEW_QSTR(QN_QSTR_big)}},
    {QN_QSTR_signed, (uint16_t)(QN_ARG_BOOL | QN_ARG_KW_ONLY), {.u_bool = false}},
};

// args[0] is the class the method was called on.
static qn_obj_t int_from_bytes(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_arg_val_t vals[QN_ARRAY_SIZE(from_bytes_args)];
    qn_arg_parse_all(n_args - 1, args + 1, kw_args, QN_ARRAY_SIZE(from_bytes_args), from_bytes_args, vals);
    bool big_endian = byteorder_is_big(vals[1].u_obj);
    if (vals[2].u_bool) {
        qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("%q=%q"), (qstr)QN_QSTR_signed, (qstr)QN_QSTR_True);
    }
    qn_obj_t data = vals[0].u_obj;
    const uint8_t *buf;
    size_t len;
    if (qn_obj_is_type(data, &qn_type_bytes)) {
        buf = (const uint8_t *)qn_obj_str_get_data(data, &len);
    } else {
        qn_buffer_info_t info;
        qn_get_buffer_raise(data, &info, QN_BUFFER_READ);
        buf = (const uint8_t *)info.buf;
        len = info.len;
    }
    // Bytes gather in a machine word while the value stays small; a value
    // that would pass 2^30 is built as a long int from the whole buffer.
    qn_uint_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (value > 0x3FFFFF) {
            qn_obj_int_t *o = qn_obj_int_new_mpz();
            mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
            return (qn_obj_t)o;
        }
        value = (value << 8) | buf[big_endian ? i : len - 1 - i];
    }
    return qn_obj_new_int_from_uint(value);
}

static QN_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);
static QN_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);
static QN_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_obj, 2, int_from_bytes);
// A class method, so that int.from_bytes(...) passes the type itself.
static const qn_obj_static_class_method_t int_from_bytes_method = {{&qn_type_classmethod}, (qn_obj_t)&int_from_bytes_obj};

static const qn_map_elem_t int_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_bit_length), &int_bit_length_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_from_bytes), &int_from_bytes_method),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_to_bytes), &int_to_bytes_obj),
};

QN_DEFINE_CONST_DICT(qn_int_locals_dict, int_locals_dict_table);

// The number attributes every int (and bool) answers; the methods are in the
// locals table.
void qn_obj_int_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    if (attr == QN_QSTR_real) {
        bool is_bool = self_in == qn_const_true || self_in == qn_const_false;
        dest[0] = is_bool ? qn_obj_new_small_int(self_in == qn_const_true) : self_in;
    } else if (attr == QN_QSTR_imag) {
        dest[0] = qn_obj_new_small_int(0);
    } else {
        dest[1] = QN_OBJ_SENTINEL;
    }
}

// Equality accepts any right operand, so that bools and floats compare
// with ints whichever side they are on.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_int, QN_QSTR_int, QN_TYPE_FLAG_EQ_ANY_TYPE | QN_TYPE_FLAG_JSON_PRINTABLE,
    make_new, int_make_new,
    print, int_print,
    unary_op, int_unary_op,
    binary_op, qn_obj_int_binary_op,
    attr, qn_obj_int_attr,
    locals_dict, &qn_int_locals_dict);

// Construction.

qn_obj_int_t *qn_obj_int_new_mpz() {
    return new_long_with_room(0);
}

qn_obj_t qn_obj_new_int(qn_int_t value) {
    // The small range is tested first, so a heap object is made only for values that need one.
    if (qn_small_int_fits(value)) {
        return qn_obj_new_small_int(value);
    }
    return (qn_obj_t)new_long_from_int(value);
}

qn_obj_t qn_obj_new_int_from_uint(qn_uint_t value) {
    // The comparison is unsigned, so a value with its top bit set counts as large and not as
    // negative.
    if (value <= (qn_uint_t)QN_SMALL_INT_MAX) {
        return qn_obj_new_small_int((qn_int_t)value);
    }
    qn_obj_int_t *o = qn_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return (qn_obj_t)o;
}

qn_obj_t qn_obj_new_int_from_ll(long long value) {
    qn_obj_int_t *o = qn_obj_int_new_mpz();
    // The last argument says that the value is signed, so negative inputs keep their sign.
    mpz_set_from_ll(&o->mpz, value, true);
    return (qn_obj_t)o;
}

qn_obj_t qn_obj_new_int_from_ull(unsigned long long value) {
    qn_obj_int_t *o = qn_obj_int_new_mpz();
    // The cast keeps the bit pattern and the false flag has it read as unsigned: 2^64 - 1 passes
    // through as -1 but is stored as 2^64 - 1.
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return (qn_obj_t)o;
}

// For callers that need the heap form whatever the size, so the small range is not tested.
qn_obj_t qn_obj_int_from_small_as_long(qn_int_t value) {
    return (qn_obj_t)new_long_from_int(value);
}

qn_obj_t qn_obj_new_int_from_float(qn_float_t value) {
    // NaN is the only value that differs from itself. It is caught first because the range
    // comparisons below are all false for it.
    if (value != value) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    // The limits are the largest finite single-precision values, so for that format only the
    // infinities are caught here.
    if (value > 3.4028235e38f || value < -3.4028235e38f) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // The bounds are -2^30 and 2^30, the small range with its upper end excluded. The cast drops
    // the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (value >= -1073741824.0f && value < 1073741824.0f) {
        return qn_obj_new_small_int((qn_int_t)value);
    }
    // Everything that gets here lies outside the small range, so the long int is already in normal
    // form.
    qn_obj_int_t *o = qn_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, value);
    return (qn_obj_t)o;
}

qn_obj_t qn_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    // *str is moved on by the count that mpz_set_from_str returns, which tells the caller where
    // parsing stopped. The object is returned without normalising, so even a short text such as 7
    // gives a long int.
    qn_obj_int_t *o = qn_obj_int_new_mpz();
    *str += mpz_set_from_str(&o->mpz, *str, len, neg, base);
    return (qn_obj_t)o;
}

// Access.

qn_int_t qn_obj_int_get_checked(qn_obj_t self_in) {
    // Small ints take the quick path; bools and long ints go through mpz.
    if (qn_obj_is_small_int(self_in)) {
        return qn_obj_small_int_value(self_in);
    }
    int_operand_t tmp;
    const mpz_t *z = as_mpz_or_raise(self_in, &tmp);
    qn_int_t value;
    // A long int can still fit: 2^30 is returned, and only values beyond the machine word raise.
    if (!mpz_as_int_checked(z, &value)) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

qn_int_t qn_obj_int_get_truncated(qn_obj_t self_in) {
    if (qn_obj_is_small_int(self_in)) {
        return qn_obj_small_int_value(self_in);
    }
    int_operand_t tmp;
    // Unlike the checked form, a value too wide for a machine word does not raise here. Something
    // that is not an integer still does.
    return mpz_as_int_truncated(as_mpz_or_raise(self_in, &tmp));
}

int qn_obj_int_sign(qn_obj_t self_in) {
    int_operand_t tmp;
    const mpz_t *z = as_mpz_or_raise(self_in, &tmp);
    // Zero is tested first, so the result is -1, 0 or 1.
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

qn_float_t qn_obj_int_as_float_impl(qn_obj_t self_in) {
    if (qn_obj_is_small_int(self_in)) {
        return (qn_float_t)qn_obj_small_int_value(self_in);
    }
    int_operand_t tmp;
    return mpz_as_float(as_mpz_or_raise(self_in, &tmp));
}

qn_float_t qn_obj_int_as_float(qn_obj_t self_in) {
    return qn_obj_int_as_float_impl(self_in);
}

// Operators.

qn_int_t qn_small_int_floor_divide(qn_int_t num, qn_int_t denom) {
    // Dividing the lowest machine integer by -1 has no representable result. Negating in unsigned
    // arithmetic is defined for every value; the lowest one wraps to itself.
    if (denom == -1) {
        return (qn_int_t)(0u - (qn_uint_t)num);
    }
    // With different signs the dividend moves away from zero first, so that
    // truncating division rounds toward minus infinity.
    long long n = num;
    // For -7 and 2 the dividend becomes -7 + 1 - 2 = -8, and -8 / 2 gives -4. For 7 and -2 it
    // becomes 7 + 2 - 1 = 8, again giving -4. The wider type leaves room for the adjustment. The
    // divisor must not be 0.
    if (num < 0 && denom >= 0) {
        n += 1 - (long long)denom;
    } else if (num >= 0 && denom < 0) {
        n += -(long long)denom - 1;
    }
    return (qn_int_t)(n / denom);
}

qn_int_t qn_small_int_modulo(qn_int_t dividend, qn_int_t divisor) {
    // The remainder by -1 is 0 for every value, and returning early avoids the overflow that % has
    // with the lowest integer.
    if (divisor == -1) {
        return 0;
    }
    qn_int_t r = dividend % divisor;
    // The C++ remainder takes the sign of the dividend, while here it must follow the divisor. -7
    // % 3 starts as -1 and becomes 2; 7 % -3 starts as 1 and becomes -2. An exact division needs
    // no change.
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

static bool is_int_or_bool(qn_obj_t o) {
    return qn_obj_is_small_int(o) || qn_obj_is_bool(o) || qn_obj_is_long_int(o);
}

qn_obj_t qn_obj_int_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    if (!is_int_or_bool(lhs_in)) {
        return QN_OBJ_NULL;
    }
    // A reflected form reaches an int only when the other operand declined;
    // between two ints it is the plain operation with the operands swapped.
    if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
        if (!is_int_or_bool(rhs_in)) {
            return QN_OBJ_NULL;
        }
        return qn_obj_int_binary_op((qn_binary_op_t)(op - 15), rhs_in, lhs_in);
    }
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        op = (qn_binary_op_t)(op + 13);
    }
    // Values within 63 bits are worked out before any mpz_t is made.
    int64_t a, b;
    if (as_i64(lhs_in, &a) && as_i64(rhs_in, &b)) {
        qn_obj_t result = i64_binary_op(op, a, b);
        if (result != QN_OBJ_NULL) {
            return result;
        }
    }
    int_operand_t lhs_tmp, rhs_tmp;
    const mpz_t *zlhs = as_mpz(lhs_in, &lhs_tmp);
    const mpz_t *zrhs = as_mpz(rhs_in, &rhs_tmp);
    if (zrhs == nullptr) {
        if (qn_obj_is_float(rhs_in)) {
            return qn_obj_float_binary_op(op, mpz_as_float(zlhs), rhs_in);
        }
        if (qn_obj_is_type(rhs_in, &qn_type_complex)) {
            return qn_obj_complex_binary_op(op, mpz_as_float(zlhs), 0.0f, rhs_in);
        }
        if (op == QN_BINARY_OP_MULTIPLY && is_sequence_for_repeat(rhs_in)) {
            const qn_obj_type_t *type = qn_obj_get_type(rhs_in);
            if (QN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
                return QN_OBJ_TYPE_GET_SLOT(type, binary_op)(QN_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
            }
        }
        return QN_OBJ_NULL;
    }

    size_t shift = 0;
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(mpz_cmp(zlhs, zrhs) < 0);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(mpz_cmp(zlhs, zrhs) > 0);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(mpz_cmp(zlhs, zrhs) == 0);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(mpz_cmp(zlhs, zrhs) <= 0);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(mpz_cmp(zlhs, zrhs) >= 0);
        case QN_BINARY_OP_NOT_EQUAL:
            return qn_obj_new_bool(mpz_cmp(zlhs, zrhs) != 0);
        case QN_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(zrhs)) {
                qn_raise_ZeroDivisionError();
            }
            return qn_obj_new_float(mpz_as_float(zlhs) / mpz_as_float(zrhs));
        case QN_BINARY_OP_FLOOR_DIVIDE:
        case QN_BINARY_OP_MODULO:
        case QN_BINARY_OP_DIVMOD:
            if (mpz_is_zero(zrhs)) {
                qn_raise_ZeroDivisionError();
            }
            break;
        case QN_BINARY_OP_LSHIFT:
        case QN_BINARY_OP_RSHIFT: {
            if (mpz_is_neg(zrhs)) {
                qn_raise_ValueError(QN_ERROR_TEXT("negative shift count"));
            }
            qn_int_t count;
            if (!mpz_as_int_checked(zrhs, &count)) {
                qn_raise_OverflowError_varg(QN_ERROR_TEXT("overflow converting long int to machine word"));
            }
            shift = (size_t)count;
            break;
        }
        case QN_BINARY_OP_POWER:
            if (mpz_is_neg(zrhs)) {
                return qn_obj_float_binary_op(op, mpz_as_float(zlhs), rhs_in);
            }
            break;
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_SUBTRACT:
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_AND:
        case QN_BINARY_OP_OR:
        case QN_BINARY_OP_XOR:
            break;
        default:
            return QN_OBJ_NULL;
    }

    // Room for each result, so that it keeps its digits inline.
    size_t longer = zlhs->len > zrhs->len ? zlhs->len : zrhs->len;
    size_t quo_room = zlhs->len > zrhs->len ? zlhs->len - zrhs->len + 2 : 2;
    if (op == QN_BINARY_OP_DIVMOD && zrhs->len <= 2) {
        // The remainder by a divisor of one limb is a word: it is worked out
        // on the stack.
        qn_obj_int_t *quo = new_long_with_room(quo_room);
        int_operand_t rem;
        mpz_init_fixed_from_int(&rem.z, rem.dig, MPZ_NUM_DIG_FOR_INT, 0);
        mpz_divmod_inpl(&quo->mpz, &rem.z, zlhs, zrhs);
        int64_t r = (int64_t)mpz_low_word(&rem.z);
        return i64_pair(int_normalise(quo), int_from_i64(rem.z.neg ? -r : r));
    }
    if (op == QN_BINARY_OP_DIVMOD) {
        qn_obj_int_t *quo = new_long_with_room(quo_room);
        qn_obj_int_t *rem = new_long_with_room(zrhs->len + 1);
        mpz_divmod_inpl(&quo->mpz, &rem->mpz, zlhs, zrhs);
        qn_obj_t items[2] = {int_normalise(quo), int_normalise(rem)};
        return qn_obj_new_tuple(2, items);
    }

    size_t room = longer + 1;
    if (op == QN_BINARY_OP_MULTIPLY) {
        room = zlhs->len + zrhs->len;
    } else if (op == QN_BINARY_OP_FLOOR_DIVIDE) {
        room = quo_room;
    } else if (op == QN_BINARY_OP_MODULO) {
        room = zrhs->len + 1;
    } else if (op == QN_BINARY_OP_LSHIFT) {
        room = zlhs->len + shift / MPZ_DIG_SIZE + 1;
    }
    qn_obj_int_t *result = new_long_with_room(room);
    mpz_t *dest = &result->mpz;
    int_operand_t discarded;
    switch (op) {
        case QN_BINARY_OP_ADD:
            mpz_add_inpl(dest, zlhs, zrhs);
            break;
        case QN_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(dest, zlhs, zrhs);
            break;
        case QN_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(dest, zlhs, zrhs);
            break;
        case QN_BINARY_OP_FLOOR_DIVIDE:
            // The remainder by a divisor of one limb fits the stack.
            if (zrhs->len <= 2) {
                mpz_init_fixed_from_int(&discarded.z, discarded.dig, MPZ_NUM_DIG_FOR_INT, 0);
            } else {
                mpz_init_zero(&discarded.z);
            }
            mpz_divmod_inpl(dest, &discarded.z, zlhs, zrhs);
            mpz_deinit(&discarded.z);
            break;
        case QN_BINARY_OP_MODULO:
            mpz_divmod_inpl(nullptr, dest, zlhs, zrhs);
            break;
        case QN_BINARY_OP_POWER:
            mpz_pow_inpl(dest, zlhs, zrhs);
            break;
        case QN_BINARY_OP_LSHIFT:
            mpz_shl_inpl(dest, zlhs, shift);
            break;
        case QN_BINARY_OP_RSHIFT:
            mpz_shr_inpl(dest, zlhs, shift);
            break;
        case QN_BINARY_OP_AND:
            mpz_and_inpl(dest, zlhs, zrhs);
            break;
        case QN_BINARY_OP_OR:
            mpz_or_inpl(dest, zlhs, zrhs);
            break;
        default:
            mpz_xor_inpl(dest, zlhs, zrhs);
            break;
    }
    return int_normalise(result);
}

qn_obj_t qn_obj_int_pow3(qn_obj_t base, qn_obj_t exponent, qn_obj_t modulus) {
    int_operand_t base_tmp, exp_tmp, mod_tmp;
    const mpz_t *zb = as_mpz(base, &base_tmp);
    const mpz_t *ze = as_mpz(exponent, &exp_tmp);
    const mpz_t *zm = as_mpz(modulus, &mod_tmp);
    // All three must be integers, bools included; floats are not converted. These checks come
    // before the result is allocated.
    if (zb == nullptr || ze == nullptr || zm == nullptr) {
        qn_raise_TypeError(QN_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    if (mpz_is_neg(ze)) {
        qn_raise_ValueError(QN_ERROR_TEXT("pow() 2nd argument cannot be negative"));
    }
    if (mpz_is_zero(zm)) {
        qn_raise_ValueError(QN_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    qn_obj_int_t *result = qn_obj_int_new_mpz();
    // Computes base to the exponent, reduced by the modulus: pow(3, 4, 5) is 81 reduced by 5,
    // which is 1.
    mpz_pow3_inpl(&result->mpz, zb, ze, zm);
    return int_normalise(result);
}
