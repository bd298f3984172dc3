// busio.SPI: argument checks, locking rules and error texts.
#include "shared-bindings/busio/SPI.h"

#include "py/objfun.h"
#include "py/objtype.h"
#include "py/qnerrno.h"
#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"

static qn_obj_t busio_spi_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    static const qn_arg_t allowed[] = {
        {QN_QSTR_clock, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_MOSI, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_MISO, QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t vals[3];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, vals);
    validate_obj_is_free_pin(vals[0].u_obj, QN_QSTR_clock);
    validate_obj_is_free_pin_or_none(vals[1].u_obj, QN_QSTR_mosi);
    validate_obj_is_free_pin_or_none(vals[2].u_obj, QN_QSTR_miso);
    if (vals[1].u_obj == qn_const_none && vals[2].u_obj == qn_const_none) {
        qn_raise_ValueError(QN_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("Use device tree to define %q devices"), QN_QSTR_SPI);
}

static busio_spi_obj_t *live_self(qn_obj_t self_in) {
    busio_spi_obj_t *self = QN_OBJ_TO_PTR<busio_spi_obj_t>(self_in);
    if (common_hal_busio_spi_deinited(self)) {
        qn_raise_ValueError(
            QN_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

static busio_spi_obj_t *locked_self(qn_obj_t self_in) {
    busio_spi_obj_t *self = live_self(self_in);
    if (!common_hal_busio_spi_has_lock(self)) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

static void check_transfer(bool ok) {
    if (!ok) {
        qn_raise_OSError(QN_EIO);
    }
}

static qn_obj_t busio_spi_deinit(qn_obj_t self_in) {
    busio_spi_obj_t *self = QN_OBJ_TO_PTR<busio_spi_obj_t>(self_in);
    common_hal_busio_spi_unlock(self);
    common_hal_busio_spi_deinit(self);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_deinit);

static qn_obj_t busio_spi_enter(qn_obj_t self_in) {
    live_self(self_in);
    return self_in;
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_spi_enter_obj, busio_spi_enter);

static qn_obj_t busio_spi_exit(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    return busio_spi_deinit(args[0]);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_spi_exit_obj, 4, 4, busio_spi_exit);

static qn_obj_t busio_spi_configure(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_baudrate, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 100000}},
        {QN_QSTR_polarity, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_phase, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_bits, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 8}},
    };
    qn_arg_val_t v[4];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, v);
    qn_int_t baudrate = qn_arg_validate_int_min(v[ARG_baudrate].u_int, 1, QN_QSTR_baudrate);
    qn_int_t polarity = qn_arg_validate_int_range(v[ARG_polarity].u_int, 0, 1, QN_QSTR_polarity);
    qn_int_t phase = qn_arg_validate_int_range(v[ARG_phase].u_int, 0, 1, QN_QSTR_phase);
    qn_int_t bits = qn_arg_validate_int_range(v[ARG_bits].u_int, 8, 9, QN_QSTR_bits);
    if (!common_hal_busio_spi_configure(self, (uint32_t)baudrate, (uint8_t)polarity, (uint8_t)phase,
                                        (uint8_t)bits)) {
        qn_raise_OSError(QN_EIO);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

static qn_obj_t busio_spi_try_lock(qn_obj_t self_in) {
    return qn_obj_new_bool(common_hal_busio_spi_try_lock(live_self(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_try_lock);

static qn_obj_t busio_spi_unlock(qn_obj_t self_in) {
    common_hal_busio_spi_unlock(live_self(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_unlock);

static qn_obj_t busio_spi_write(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    static const qn_arg_t allowed[] = {
        {QN_QSTR_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
    };
    qn_arg_val_t v[3];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, v);
    busio_buffer_slice_t s = busio_get_buffer_slice(v[0].u_obj, QN_BUFFER_READ, v[1].u_int, v[2].u_int);
    check_transfer(common_hal_busio_spi_write(self, s.data, s.len));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

static qn_obj_t busio_spi_readinto(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    static const qn_arg_t allowed[] = {
        {QN_QSTR_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
        {QN_QSTR_write_value, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
    };
    qn_arg_val_t v[4];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, v);
    busio_buffer_slice_t s = busio_get_buffer_slice(v[0].u_obj, QN_BUFFER_WRITE, v[1].u_int, v[2].u_int);
    check_transfer(common_hal_busio_spi_read(self, s.data, s.len, (uint8_t)v[3].u_int));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

static qn_obj_t busio_spi_write_readinto(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    enum { ARG_out, ARG_in, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_out_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_in_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_out_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_out_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
        {QN_QSTR_in_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_in_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
    };
    qn_arg_val_t v[6];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed, v);
    busio_buffer_slice_t out =
        busio_get_buffer_slice(v[ARG_out].u_obj, QN_BUFFER_READ, v[ARG_out_start].u_int, v[ARG_out_end].u_int);
    busio_buffer_slice_t in =
        busio_get_buffer_slice(v[ARG_in].u_obj, QN_BUFFER_WRITE, v[ARG_in_start].u_int, v[ARG_in_end].u_int);
    if (out.len != in.len) {
        qn_raise_ValueError(QN_ERROR_TEXT("buffer slices must be of equal length"));
    }
    check_transfer(common_hal_busio_spi_transfer(self, out.data, in.data, out.len));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

static qn_obj_t busio_spi_get_frequency(qn_obj_t self_in) {
    return qn_obj_new_int((qn_int_t)common_hal_busio_spi_get_frequency(live_self(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_get_frequency);
static QN_DEFINE_CONST_PROPERTY(busio_spi_frequency_obj, &busio_spi_get_frequency_obj, qn_const_none, qn_const_none);

static const qn_map_elem_t busio_spi_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deinit), &busio_spi_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &busio_spi_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &busio_spi_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &busio_spi_exit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_configure), &busio_spi_configure_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_try_lock), &busio_spi_try_lock_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unlock), &busio_spi_unlock_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readinto), &busio_spi_readinto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write), &busio_spi_write_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write_readinto), &busio_spi_write_readinto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_frequency), &busio_spi_frequency_obj),
};
static QN_DEFINE_CONST_DICT(busio_spi_locals, busio_spi_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(busio_spi_type, QN_QSTR_SPI, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, busio_spi_make_new,
    locals_dict, &busio_spi_locals);
