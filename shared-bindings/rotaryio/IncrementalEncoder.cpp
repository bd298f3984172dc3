// rotaryio and its IncrementalEncoder.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"

// The divisor is kept in 8 signed bits; 0 or a negative one would never
// count a step.
static qn_int_t validate_divisor(qn_obj_t divisor) {
    return qn_arg_validate_int_range(qn_obj_get_int(divisor), 1, 127, QN_QSTR_divisor);
}

static qn_obj_t encoder_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *all_args) {
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_pin_a, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_pin_b, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_divisor, QN_ARG_OBJ, {.u_obj = qn_obj_new_small_int(4)}},
    };
    qn_arg_val_t args[QN_ARRAY_SIZE(allowed_args)];
    qn_arg_parse_all_kw_array(n_args, n_kw, all_args, QN_ARRAY_SIZE(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, QN_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, QN_QSTR_pin_b);
    qn_int_t divisor = validate_divisor(args[ARG_divisor].u_obj);
    // The finaliser releases the interrupts of an encoder dropped without
    // deinit, so no callback is left pointing into a freed block.
    rotaryio_incrementalencoder_obj_t *self = qn_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t, type);
    self->pin_a = nullptr;
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, divisor);
    return (qn_obj_t)self;
}

static rotaryio_incrementalencoder_obj_t *checked(qn_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = (rotaryio_incrementalencoder_obj_t *)self_in;
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        qn_raise_ValueError(
            QN_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

static qn_obj_t encoder_deinit(qn_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit((rotaryio_incrementalencoder_obj_t *)self_in);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(encoder_deinit_obj, encoder_deinit);

static qn_obj_t encoder_enter(qn_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static QN_DEFINE_CONST_FUN_OBJ_1(encoder_enter_obj, encoder_enter);

static qn_obj_t encoder_exit(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    return encoder_deinit(args[0]);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(encoder_exit_obj, 4, 4, encoder_exit);

static qn_obj_t encoder_get_position(qn_obj_t self_in) {
    return qn_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(checked(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(encoder_get_position_obj, encoder_get_position);

static qn_obj_t encoder_set_position(qn_obj_t self_in, qn_obj_t position) {
    rotaryio_incrementalencoder_obj_t *self = checked(self_in);
    common_hal_rotaryio_incrementalencoder_set_position(self, qn_obj_get_int(position));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(encoder_set_position_obj, encoder_set_position);
static QN_DEFINE_CONST_PROPERTY(encoder_position_obj, &encoder_get_position_obj, &encoder_set_position_obj,
                                qn_const_none);

static qn_obj_t encoder_get_divisor(qn_obj_t self_in) {
    return qn_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(checked(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(encoder_get_divisor_obj, encoder_get_divisor);

static qn_obj_t encoder_set_divisor(qn_obj_t self_in, qn_obj_t divisor) {
    rotaryio_incrementalencoder_obj_t *self = checked(self_in);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, validate_divisor(divisor));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(encoder_set_divisor_obj, encoder_set_divisor);
static QN_DEFINE_CONST_PROPERTY(encoder_divisor_obj, &encoder_get_divisor_obj, &encoder_set_divisor_obj,
                                qn_const_none);

static const qn_map_elem_t encoder_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deinit), &encoder_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &encoder_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &encoder_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &encoder_exit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_position), &encoder_position_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_divisor), &encoder_divisor_obj),
};
static QN_DEFINE_CONST_DICT(encoder_locals, encoder_locals_table);
QN_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, QN_QSTR_IncrementalEncoder,
                         QN_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, encoder_make_new, locals_dict, &encoder_locals);

static const qn_map_elem_t rotaryio_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_rotaryio)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_IncrementalEncoder), &rotaryio_incrementalencoder_type),
};
static QN_DEFINE_CONST_DICT(rotaryio_globals, rotaryio_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_rotaryio, rotaryio_globals);
QN_REGISTER_MODULE(QN_QSTR_rotaryio, qn_module_rotaryio);
