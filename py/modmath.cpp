// The math module: the single-precision functions of the C library.  Every
// argument goes through the float conversion, every result is boxed.
#include <bit>
#include <cfloat>
#include <cmath>

#include "py/builtin.h"
#include "py/objint.h"
#include "py/runtime.h"

// The boxed word of a float, computed at build time for the table.
static constexpr qn_obj_t boxed_float(float f) {
    // The two lowest mantissa bits give way to the tag 2, then the offset is added modulo 2^32.
    // For pi, 0x40490FDB becomes 0x40490FDA and then 0xC0C90FDA.
    uint32_t u = std::bit_cast<uint32_t>(f);
    return (qn_obj_t)(((u & ~3u) | 2u) + 0x80800000u);
}

// Doesn't return, so callers simply go on below the check as if the argument were valid.
QN_NORETURN static void raise_domain_error() {
    qn_raise_ValueError(QN_ERROR_TEXT("math domain error"));
}

// NaN and infinity aren't checked for here: expf(1000) gives infinity and acosf(2) gives NaN, and
// both are boxed like other results. Functions that must refuse an input do so before they get
// here.
static qn_obj_t float_result(qn_float_t f) {
    return qn_obj_new_float(f);
}

// One-argument functions with no checks of their own.
#define MATH_FUN_1(py_name, c_fun) \
    static qn_obj_t math_##py_name(qn_obj_t x) { return float_result(c_fun(qn_obj_get_float(x))); } \
    static QN_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name);

// Two-argument functions with no checks of their own.
#define MATH_FUN_2(py_name, c_fun) \
    static qn_obj_t math_##py_name(qn_obj_t x, qn_obj_t y) { \
        return float_result(c_fun(qn_obj_get_float(x), qn_obj_get_float(y))); \
    } \
    static QN_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name);

// Functions whose rounded result becomes an int.
#define MATH_FUN_1_TO_INT(py_name, c_fun) \
    static qn_obj_t math_##py_name(qn_obj_t x) { return qn_obj_new_int_from_float(c_fun(qn_obj_get_float(x))); } \
    static QN_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name);

// Each line makes a function and its function object, here math_pow and math_pow_obj, which the
// module table refers to. ceil, floor and trunc use the int variant, so floor(-2.5) gives the int
// -3 and trunc(-2.5) the int -2.
MATH_FUN_2(pow, powf)
MATH_FUN_1(exp, expf)
MATH_FUN_1(cos, cosf)
MATH_FUN_1(sin, sinf)
MATH_FUN_1(tan, tanf)
MATH_FUN_1(acos, acosf)
MATH_FUN_1(asin, asinf)
MATH_FUN_1(atan, atanf)
MATH_FUN_2(atan2, atan2f)
MATH_FUN_2(copysign, copysignf)
MATH_FUN_1(fabs, fabsf)
MATH_FUN_2(fmod, fmodf)
MATH_FUN_1_TO_INT(ceil, ceilf)
MATH_FUN_1_TO_INT(floor, floorf)
MATH_FUN_1_TO_INT(trunc, truncf)

static qn_obj_t math_sqrt(qn_obj_t x_in) {
    qn_float_t x = qn_obj_get_float(x_in);
    // NaN compares false here and goes on to sqrtf, which returns NaN.
    if (x < 0.0f) {
        raise_domain_error();
    }
    return float_result(sqrtf(x));
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

static qn_obj_t math_log(size_t n_args, const qn_obj_t *args) {
    qn_float_t x = qn_obj_get_float(args[0]);
    // Zero is refused as well, because logf would give minus infinity for it. NaN passes.
    if (x <= 0.0f) {
        raise_domain_error();
    }
    qn_float_t result = logf(x);
    if (n_args == 2) {
        qn_float_t base = qn_obj_get_float(args[1]);
        // A base of 1 has logarithm 0 and would make the division below divide by zero.
        if (base <= 0.0f || base == 1.0f) {
            raise_domain_error();
        }
        // Change of base: log(8, 2) is about 2.0794 / 0.6931, which is 3 up to rounding.
        result /= logf(base);
    }
    return float_result(result);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

static qn_obj_t math_frexp(qn_obj_t x) {
    int exponent = 0;
    // The mantissa's magnitude lies in [0.5, 1) for finite nonzero input: 8.0 splits into 0.5 and
    // 4, since 0.5 * 2^4 = 8. Zero gives (0.0, 0).
    qn_float_t mantissa = frexpf(qn_obj_get_float(x), &exponent);
    qn_obj_t pair[2] = {float_result(mantissa), qn_obj_new_small_int(exponent)};
    return qn_obj_new_tuple(2, pair);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

static qn_obj_t math_ldexp(qn_obj_t x_in, qn_obj_t exponent_in) {
    qn_float_t x = qn_obj_get_float(x_in);
    // Beyond these exponents every finite float has overflowed or vanished.
    qn_int_t exponent = qn_obj_get_int(exponent_in);
    // The smallest positive float is 2^-149 and the largest lies just below 2^128, so 1000 either
    // way is ample. Clamping first also keeps the cast to int in range.
    exponent = exponent > 1000 ? 1000 : exponent < -1000 ? -1000 : exponent;
    return float_result(ldexpf(x, (int)exponent));
}
static QN_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static qn_obj_t math_modf(qn_obj_t x) {
    qn_float_t integral = 0.0f;
    // Both parts carry the sign of x: -2.5 gives (-0.5, -2.0), fraction first. An infinity gives a
    // zero fraction and itself as the integral part.
    qn_float_t fraction = modff(qn_obj_get_float(x), &integral);
    qn_obj_t pair[2] = {float_result(fraction), float_result(integral)};
    return qn_obj_new_tuple(2, pair);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

static qn_obj_t math_isfinite(qn_obj_t x) {
    // A comparison with NaN is false, so NaN counts as not finite without a test of its own.
    return qn_obj_new_bool(fabsf(qn_obj_get_float(x)) <= FLT_MAX);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static qn_obj_t math_isinf(qn_obj_t x) {
    // NaN is false here too, so for NaN both isfinite and isinf answer False.
    return qn_obj_new_bool(fabsf(qn_obj_get_float(x)) > FLT_MAX);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static qn_obj_t math_isnan(qn_obj_t x) {
    qn_float_t f = qn_obj_get_float(x);
    // NaN is the one value that differs from itself. This relies on the compiler keeping IEEE
    // comparisons; an option that assumes there are no NaNs would turn it into a constant False.
    return qn_obj_new_bool(f != f);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

static qn_obj_t math_radians(qn_obj_t x) {
    // The factor is pi / 180 in single precision, so 180 degrees come out as about 3.14159.
    return float_result(qn_obj_get_float(x) * 0.017453292f);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

static qn_obj_t math_degrees(qn_obj_t x) {
    return float_result(qn_obj_get_float(x) * 57.295776f);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// The table is constant data, so e and pi must be ready-made words from boxed_float and not the
// result of a run-time call.
static const qn_map_elem_t math_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_math)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_e), boxed_float(2.7182818f)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pi), boxed_float(3.1415927f)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sqrt), &math_sqrt_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pow), &math_pow_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_exp), &math_exp_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_log), &math_log_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_cos), &math_cos_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sin), &math_sin_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_tan), &math_tan_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_acos), &math_acos_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_asin), &math_asin_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_atan), &math_atan_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_atan2), &math_atan2_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ceil), &math_ceil_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_copysign), &math_copysign_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_fabs), &math_fabs_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_floor), &math_floor_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_fmod), &math_fmod_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_frexp), &math_frexp_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ldexp), &math_ldexp_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_modf), &math_modf_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isfinite), &math_isfinite_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isinf), &math_isinf_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isnan), &math_isnan_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_trunc), &math_trunc_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_radians), &math_radians_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_degrees), &math_degrees_obj),
};
static QN_DEFINE_CONST_DICT(math_globals, math_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_math, math_globals);
QN_REGISTER_MODULE(QN_QSTR_math, qn_module_math);
