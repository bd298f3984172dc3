// busio.I2C: argument checks, locking rules and error texts.
#include "shared-bindings/busio/I2C.h"

#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"

static qn_obj_t busio_i2c_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_scl, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_sda, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_frequency, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 100000}},
        {QN_QSTR_timeout, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 255}},
    };
    qn_arg_val_t vals[4];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    validate_obj_is_free_pin(vals[ARG_scl].u_obj, QN_QSTR_scl);
    validate_obj_is_free_pin(vals[ARG_sda].u_obj, QN_QSTR_sda);
    qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("Use device tree to define %q devices"), QN_QSTR_I2C);
}

static busio_i2c_obj_t *locked_self(qn_obj_t self_in) {
    busio_i2c_obj_t *self = QN_OBJ_TO_PTR<busio_i2c_obj_t>(self_in);
    if (!common_hal_busio_i2c_has_lock(self)) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

static void check_result(int err) {
    if (err != 0) {
        qn_raise_OSError(err);
    }
}

static qn_obj_t busio_i2c_deinit(qn_obj_t self_in) {
    common_hal_busio_i2c_deinit(QN_OBJ_TO_PTR<busio_i2c_obj_t>(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_deinit);

static qn_obj_t busio_i2c_enter(qn_obj_t self_in) { return self_in; }
static QN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_enter_obj, busio_i2c_enter);

static qn_obj_t busio_i2c_exit(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    common_hal_busio_i2c_deinit(QN_OBJ_TO_PTR<busio_i2c_obj_t>(args[0]));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_i2c_exit_obj, 4, 4, busio_i2c_exit);

static qn_obj_t busio_i2c_probe(qn_obj_t self_in, qn_obj_t address) {
    busio_i2c_obj_t *self = locked_self(self_in);
    return qn_obj_new_bool(common_hal_busio_i2c_probe(self, (uint8_t)qn_obj_get_int(address)));
}
static QN_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

static qn_obj_t busio_i2c_scan(qn_obj_t self_in) {
    busio_i2c_obj_t *self = locked_self(self_in);
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    // The reserved addresses at both ends are never probed.
    for (int address = 0x08; address <= 0x77; address++) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)address)) {
            qn_obj_list_append(list, QN_OBJ_NEW_SMALL_INT(address));
        }
    }
    return list;
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

static qn_obj_t busio_i2c_try_lock(qn_obj_t self_in) {
    return qn_obj_new_bool(common_hal_busio_i2c_try_lock(QN_OBJ_TO_PTR<busio_i2c_obj_t>(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_try_lock);

static qn_obj_t busio_i2c_unlock(qn_obj_t self_in) {
    common_hal_busio_i2c_unlock(QN_OBJ_TO_PTR<busio_i2c_obj_t>(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_unlock);

// readfrom_into and writeto: (address, buffer, *, start=0, end=maxsize).
static const qn_arg_t one_buffer_args[] = {
    {QN_QSTR_address, QN_ARG_REQUIRED | QN_ARG_INT, {.u_int = 0}},
    {QN_QSTR_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
    {QN_QSTR_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
    {QN_QSTR_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
};

static qn_obj_t busio_i2c_readfrom_into(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_self(pos_args[0]);
    qn_arg_val_t v[4];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, one_buffer_args, v);
    busio_buffer_slice_t s = busio_get_buffer_slice(v[1].u_obj, QN_BUFFER_WRITE, v[2].u_int, v[3].u_int);
    qn_arg_validate_length_min(s.len, 1, QN_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, (uint16_t)v[0].u_int, s.data, s.len));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

static qn_obj_t busio_i2c_writeto(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_self(pos_args[0]);
    qn_arg_val_t v[4];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, one_buffer_args, v);
    busio_buffer_slice_t s = busio_get_buffer_slice(v[1].u_obj, QN_BUFFER_READ, v[2].u_int, v[3].u_int);
    check_result(common_hal_busio_i2c_write(self, (uint16_t)v[0].u_int, s.data, s.len));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

static qn_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_self(pos_args[0]);
    enum { ARG_address, ARG_out, ARG_in, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_address, QN_ARG_REQUIRED | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_out_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_in_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_out_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_out_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
        {QN_QSTR_in_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_in_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = BUSIO_SLICE_END_DEFAULT}},
    };
    qn_arg_val_t v[7];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 7, allowed, v);
    busio_buffer_slice_t out =
        busio_get_buffer_slice(v[ARG_out].u_obj, QN_BUFFER_READ, v[ARG_out_start].u_int, v[ARG_out_end].u_int);
    busio_buffer_slice_t in =
        busio_get_buffer_slice(v[ARG_in].u_obj, QN_BUFFER_WRITE, v[ARG_in_start].u_int, v[ARG_in_end].u_int);
    qn_arg_validate_length_min(in.len, 1, QN_QSTR_in_buffer);
    check_result(
        common_hal_busio_i2c_write_read(self, (uint16_t)v[ARG_address].u_int, out.data, out.len, in.data, in.len));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

static const qn_map_elem_t busio_i2c_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deinit), &busio_i2c_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &busio_i2c_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &busio_i2c_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &busio_i2c_exit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_probe), &busio_i2c_probe_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_scan), &busio_i2c_scan_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_try_lock), &busio_i2c_try_lock_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unlock), &busio_i2c_unlock_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readfrom_into), &busio_i2c_readfrom_into_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_writeto), &busio_i2c_writeto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_writeto_then_readfrom), &busio_i2c_writeto_then_readfrom_obj),
};
static QN_DEFINE_CONST_DICT(busio_i2c_locals, busio_i2c_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, QN_QSTR_I2C, QN_TYPE_FLAG_NONE,
    make_new, busio_i2c_make_new,
    locals_dict, &busio_i2c_locals);
