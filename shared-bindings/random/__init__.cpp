// The random module.
#include "shared-bindings/random/__init__.h"

#include <cstring>

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Raises a ValueError without a message. As it never returns, callers need no return after it.
QN_NORETURN static void raise_value_error() {
    nlr_raise(qn_obj_new_exception(&qn_type_ValueError));
}

// The first draw after power-up without a seed takes one from the system's
// random source; without one the generator keeps its initial state.
static uint32_t entropy_seed() {
    nlr_buf_t nlr;
    // Zero on the first pass. An exception in the import, the attribute lookup or the call comes
    // back here with a nonzero result and falls through to the fixed seed at the end, so a board
    // without a random source can still draw.
    if (nlr_push(&nlr) == 0) {
        qn_obj_t os = qn_import_name(QN_QSTR_os, qn_const_none, qn_obj_new_small_int(0));
        qn_obj_t urandom = qn_load_attr(os, QN_QSTR_urandom);
        qn_buffer_info_t info;
        qn_get_buffer_raise(qn_call_function_1(urandom, qn_obj_new_small_int(4)), &info, QN_BUFFER_READ);
        // Kept if the buffer is not exactly four bytes long.
        uint32_t seed = 0xEDA4BABA;
        if (info.len == 4) {
            // Copied bytewise, as the buffer need not be aligned for a uint32_t.
            memcpy(&seed, info.buf, 4);
        }
        // The handler lives in this stack frame and must be removed before returning, or a later
        // exception would jump into a dead frame.
        nlr_pop();
        return seed;
    }
    return 0xEDA4BABA;
}

static void ensure_seeded() {
    // Every drawing function passes through this check, so an earlier seed from a script is kept
    // and entropy is fetched only when needed.
    if (!common_hal_random_is_seeded()) {
        common_hal_random_seed(entropy_seed());
    }
}

static uint32_t draw() {
    ensure_seeded();
    return common_hal_random_step();
}

static uint32_t draw_below(uint32_t n) {
    ensure_seeded();
    return common_hal_random_below(n);
}

static qn_obj_t random_seed(qn_obj_t seed) {
    // Only the low 32 bits of the seed count, so 1 and 4294967297 start the same sequence.
    common_hal_random_seed((uint32_t)qn_obj_get_int_truncated(seed));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static qn_obj_t random_getrandbits(qn_obj_t k_in) {
    qn_int_t k = qn_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        raise_value_error();
    }
    // Answered without a draw, so the generator's state does not move.
    if (k == 0) {
        return qn_obj_new_small_int(0);
    }
    uint32_t bits = draw();
    // For k = 5 the mask is 31. At 32 all bits are wanted, and shifting a 32-bit value by 32 would
    // be undefined.
    if (k < 32) {
        bits &= (1u << k) - 1;
    }
    return qn_obj_new_int_from_uint(bits);
}
static QN_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// start + step * (a draw below the number of choices).
static qn_obj_t range_draw(qn_int_t start, qn_int_t stop, qn_int_t step, bool three_args) {
    if (step == 0) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), (qstr)QN_QSTR_randrange);
    }
    // Widened before subtracting, so that 32-bit ends far apart do not overflow.
    int64_t span = (int64_t)stop - start;
    // Counts the choices by dividing with rounding up. From 0 to 10 by 3 gives 12 / 3 = 4 choices:
    // 0, 3, 6, 9. From 10 to 0 by -3 gives -12 / -3 = 4: 10, 7, 4, 1.
    int64_t n = step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
    if (n <= 0) {
        // The flag only selects the message; an empty range raises either way.
        if (three_args) {
            qn_raise_ValueError(QN_ERROR_TEXT("invalid step"));
        }
        qn_raise_ValueError(QN_ERROR_TEXT("stop not reachable from start"));
    }
    return qn_obj_new_int_from_ll(start + (int64_t)step * draw_below((uint32_t)n));
}

static qn_obj_t random_randrange(size_t n_args, const qn_obj_t *args) {
    qn_int_t start = 0;
    qn_int_t stop = qn_obj_get_int(args[0]);
    qn_int_t step = 1;
    if (n_args > 1) {
        // With one argument it is the stop and start stays 0; a second argument turns the first
        // into the start.
        start = stop;
        stop = qn_obj_get_int(args[1]);
    }
    if (n_args > 2) {
        step = qn_obj_get_int(args[2]);
    }
    return range_draw(start, stop, step, n_args == 3);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static qn_obj_t random_randint(qn_obj_t a_in, qn_obj_t b_in) {
    qn_int_t a = qn_obj_get_int(a_in);
    qn_int_t b = qn_obj_get_int(b_in);
    if (b < a) {
        raise_value_error();
    }
    // range_draw leaves out its stop, so one is added to include b: for 1 and 6 there are 6
    // choices, 1 to 6.
    return range_draw(a, b + 1, 1, false);
}
static QN_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static qn_obj_t random_choice(qn_obj_t seq) {
    qn_int_t len = qn_obj_get_int(qn_obj_len(seq));
    // Refused before drawing, since there is no valid index; otherwise the draw lies between 0 and
    // len - 1. The sentinel below asks the subscript call to read an item, not to store or delete
    // one.
    if (len == 0) {
        qn_raise_IndexError(QN_ERROR_TEXT("empty sequence"));
    }
    return qn_obj_subscr(seq, qn_obj_new_small_int((qn_int_t)draw_below((uint32_t)len)), QN_OBJ_SENTINEL);
}
static QN_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static qn_obj_t random_random() {
    ensure_seeded();
    return qn_obj_new_float(common_hal_random_random());
}
static QN_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

static qn_obj_t random_uniform(qn_obj_t a_in, qn_obj_t b_in) {
    qn_float_t a = qn_obj_get_float(a_in);
    qn_float_t b = qn_obj_get_float(b_in);
    ensure_seeded();
    // Scales the draw onto the interval: for a = 2, b = 6 and a draw of 0.25 the result is 3. With
    // b below a the factor is negative and the result moves down from a.
    return qn_obj_new_float(a + (b - a) * common_hal_random_random());
}
static QN_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const qn_map_elem_t random_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_random)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_choice), &random_choice_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getrandbits), &random_getrandbits_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_randint), &random_randint_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_random), &random_random_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_randrange), &random_randrange_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_seed), &random_seed_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_uniform), &random_uniform_obj),
};
static QN_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_random, random_module_globals);
QN_REGISTER_MODULE(QN_QSTR_random, qn_module_random);
