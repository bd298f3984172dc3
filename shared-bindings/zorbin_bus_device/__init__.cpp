// zorbin_bus_device with its two submodules, i2c_device and spi_device.
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/zorbin_bus_device/bus_device.h"

// Binds I2CDevice and SPIDevice to Python and puts each in a submodule of its own. The
// constructors parse and check their arguments here, then pass them to the shared construct
// functions, and the enter and exit methods let a device be used in a with block. I2C transfers
// are forwarded by name to a method of the bus object, while SPIDevice has no transfer methods of
// its own. An omitted end travels as DEFAULT_END, a large number and not None, so the receiver has
// to limit it to the buffer's length.
#define DEFAULT_END ((qn_int_t)INT32_MAX)

// I2CDevice.

static qn_obj_t i2cdevice_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // The enum has to follow the row order of allowed, because the parsed values land in v by row
    // number. The size of v and the count given to the parser change with it.
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_i2c, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_device_address, QN_ARG_REQUIRED | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_probe, QN_ARG_BOOL, {.u_bool = true}},
    };
    qn_arg_val_t v[3];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, v);
    // The check has to come before the narrowing to uint8_t: 0x7F is the highest 7-bit address,
    // and an unchecked 0x150 would turn into 0x50. It also comes before the allocation, so a bad
    // address creates no object.
    qn_int_t address = qn_arg_validate_int_range(v[ARG_device_address].u_int, 0, 0x7F, QN_QSTR_device_address);
    zorbin_bus_device_i2cdevice_obj_t *self = qn_obj_malloc(zorbin_bus_device_i2cdevice_obj_t, type);
    common_hal_zorbin_bus_device_i2cdevice_construct(self, v[ARG_i2c].u_obj, (uint8_t)address, v[ARG_probe].u_bool);
    return QN_OBJ_FROM_PTR(self);
}

// Takes the bus lock and returns the device itself, so the with block calls its transfer methods
// on the same object. i2cdevice_exit releases the lock.
static qn_obj_t i2cdevice_enter(qn_obj_t self_in) {
    zorbin_bus_device_i2cdevice_obj_t *self = QN_OBJ_TO_PTR<zorbin_bus_device_i2cdevice_obj_t>(self_in);
    zorbin_bus_device_lock(self->i2c, false);
    return self_in;
}
static QN_DEFINE_CONST_FUN_OBJ_1(i2cdevice_enter_obj, i2cdevice_enter);

// The four arguments are self and the exception type, value and traceback that a with statement
// supplies. The bus is unlocked after a normal end and after an exception alike, and returning
// None lets the exception carry on.
static qn_obj_t i2cdevice_exit(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    zorbin_bus_device_unlock(QN_OBJ_TO_PTR<zorbin_bus_device_i2cdevice_obj_t>(args[0])->i2c);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice_exit_obj, 4, 4, i2cdevice_exit);

// Shared by readinto and write. start and end are keyword-only, so a second positional argument is
// not taken as an offset.
static const qn_arg_t one_buffer_args[] = {
    {QN_QSTR_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
    {QN_QSTR_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
    {QN_QSTR_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = DEFAULT_END}},
};

// Does the work of readinto and write, which differ just in the bus method they name. self is
// pos_args[0] and stays out of the parse; both function objects require at least one positional
// argument, so n_args - 1 cannot wrap around.
static qn_obj_t one_buffer(qstr method, size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    qn_arg_val_t v[3];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, one_buffer_args, v);
    // names and values are matched by position. With start=2 and no end, the call carries start 2
    // and end 2147483647; nothing is clamped here.
    const qstr names[] = {QN_QSTR_start, QN_QSTR_end};
    const qn_int_t values[] = {v[1].u_int, v[2].u_int};
    zorbin_bus_device_i2c_call(QN_OBJ_TO_PTR<zorbin_bus_device_i2cdevice_obj_t>(pos_args[0]), method, 1,
                               &v[0].u_obj, 2, names, values);
    return qn_const_none;
}

static qn_obj_t i2cdevice_readinto(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    return one_buffer(QN_QSTR_readfrom_into, n_args, pos_args, kw_args);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

static qn_obj_t i2cdevice_write(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    return one_buffer(QN_QSTR_writeto, n_args, pos_args, kw_args);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

// Hands both buffers to one writeto_then_readfrom call on the bus, not to a write and a separate
// read. Each buffer has its own pair of limits.
static qn_obj_t i2cdevice_write_then_readinto(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_out_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_in_buffer, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_out_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_out_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = DEFAULT_END}},
        {QN_QSTR_in_start, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_in_end, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = DEFAULT_END}},
    };
    qn_arg_val_t v[6];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed, v);
    // v[0] and v[1] are the buffers and v[2] to v[5] the four limits, in the row order of allowed.
    // names must keep the order of values, or one buffer's limits would be applied to the other.
    qn_obj_t buffers[] = {v[0].u_obj, v[1].u_obj};
    const qstr names[] = {QN_QSTR_out_start, QN_QSTR_out_end, QN_QSTR_in_start, QN_QSTR_in_end};
    const qn_int_t values[] = {v[2].u_int, v[3].u_int, v[4].u_int, v[5].u_int};
    zorbin_bus_device_i2c_call(QN_OBJ_TO_PTR<zorbin_bus_device_i2cdevice_obj_t>(pos_args[0]),
                               QN_QSTR_writeto_then_readfrom, 2, buffers, 4, names, values);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

static const qn_map_elem_t i2cdevice_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &i2cdevice_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &i2cdevice_exit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readinto), &i2cdevice_readinto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write), &i2cdevice_write_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write_then_readinto), &i2cdevice_write_then_readinto_obj),
};
static QN_DEFINE_CONST_DICT(i2cdevice_locals, i2cdevice_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(zorbin_bus_device_i2cdevice_type, QN_QSTR_I2CDevice, QN_TYPE_FLAG_NONE,
    make_new, i2cdevice_make_new,
    locals_dict, &i2cdevice_locals);

// SPIDevice.

static qn_obj_t spidevice_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // As in i2cdevice_make_new, this order and the rows of allowed have to stay in step.
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_spi, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_chip_select, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_cs_active_value, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_baudrate, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 100000}},
        {QN_QSTR_polarity, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_phase, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
        {QN_QSTR_extra_clocks, QN_ARG_KW_ONLY | QN_ARG_INT, {.u_int = 0}},
    };
    qn_arg_val_t v[7];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, 7, allowed, v);
    // chip_select may be None or a DigitalInOut; another type is refused before the object is
    // allocated.
    qn_obj_t cs = qn_arg_validate_type_or_none(v[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
                                               QN_QSTR_chip_select);
    zorbin_bus_device_spidevice_obj_t *self = qn_obj_malloc(zorbin_bus_device_spidevice_obj_t, type);
    // The four range checks are arguments of this call, so they finish before construct starts.
    // C++ leaves their relative order open, so with two bad values either one may be reported. The
    // narrowing casts depend on them: an extra_clocks of 256 would otherwise become 0.
    common_hal_zorbin_bus_device_spidevice_construct(
        self, v[ARG_spi].u_obj, cs, v[ARG_cs_active_value].u_bool,
        (uint32_t)qn_arg_validate_int_min(v[ARG_baudrate].u_int, 1, QN_QSTR_baudrate),
        (uint8_t)qn_arg_validate_int_range(v[ARG_polarity].u_int, 0, 1, QN_QSTR_polarity),
        (uint8_t)qn_arg_validate_int_range(v[ARG_phase].u_int, 0, 1, QN_QSTR_phase),
        (uint8_t)qn_arg_validate_int_range(v[ARG_extra_clocks].u_int, 0, 255, QN_QSTR_extra_clocks));
    return QN_OBJ_FROM_PTR(self);
}

// The with statement binds whatever the shared code returns, whereas i2cdevice_enter returns its
// own object.
static qn_obj_t spidevice_enter(qn_obj_t self_in) {
    return common_hal_zorbin_bus_device_spidevice_enter(QN_OBJ_TO_PTR<zorbin_bus_device_spidevice_obj_t>(self_in));
}
static QN_DEFINE_CONST_FUN_OBJ_1(spidevice_enter_obj, spidevice_enter);

// Receives the same four arguments as i2cdevice_exit, and also returns None so that an exception
// from the block is not swallowed.
static qn_obj_t spidevice_exit(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    common_hal_zorbin_bus_device_spidevice_exit(QN_OBJ_TO_PTR<zorbin_bus_device_spidevice_obj_t>(args[0]));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice_exit_obj, 4, 4, spidevice_exit);

static const qn_map_elem_t spidevice_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &spidevice_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &spidevice_exit_obj),
};
static QN_DEFINE_CONST_DICT(spidevice_locals, spidevice_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(zorbin_bus_device_spidevice_type, QN_QSTR_SPIDevice, QN_TYPE_FLAG_NONE,
    make_new, spidevice_make_new,
    locals_dict, &spidevice_locals);

// The modules.

static const qn_map_elem_t i2c_device_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_zorbin_bus_device_dot_i2c_device)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_I2CDevice), &zorbin_bus_device_i2cdevice_type),
};
static QN_DEFINE_CONST_DICT(i2c_device_globals, i2c_device_globals_table);
QN_DEFINE_CONST_MODULE(zorbin_bus_device_i2c_device_module, i2c_device_globals);
// The submodule is registered under its dotted name and is also an entry in the package's table
// below, which makes it reachable both by import path and as an attribute.
QN_REGISTER_MODULE(QN_QSTR_zorbin_bus_device_dot_i2c_device, zorbin_bus_device_i2c_device_module);

static const qn_map_elem_t spi_device_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_zorbin_bus_device_dot_spi_device)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SPIDevice), &zorbin_bus_device_spidevice_type),
};
static QN_DEFINE_CONST_DICT(spi_device_globals, spi_device_globals_table);
QN_DEFINE_CONST_MODULE(zorbin_bus_device_spi_device_module, spi_device_globals);
QN_REGISTER_MODULE(QN_QSTR_zorbin_bus_device_dot_spi_device, zorbin_bus_device_spi_device_module);

// Holds the addresses of the two submodules, which is why they are defined first.
static const qn_map_elem_t zorbin_bus_device_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_zorbin_bus_device)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_i2c_device), &zorbin_bus_device_i2c_device_module),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_spi_device), &zorbin_bus_device_spi_device_module),
};
static QN_DEFINE_CONST_DICT(zorbin_bus_device_globals, zorbin_bus_device_globals_table);
QN_DEFINE_CONST_MODULE(zorbin_bus_device_module, zorbin_bus_device_globals);
QN_REGISTER_MODULE(QN_QSTR_zorbin_bus_device, zorbin_bus_device_module);
