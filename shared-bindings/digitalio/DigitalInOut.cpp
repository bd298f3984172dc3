// digitalio.DigitalInOut and its enumerations Direction, DriveMode, Pull.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"

// The enumerations.

static HW_ENUM_MEMBER(direction_input, digitalio_direction_type, QN_QSTR_digitalio, QN_QSTR_Direction,
                      QN_QSTR_INPUT, DIRECTION_INPUT);
static HW_ENUM_MEMBER(direction_output, digitalio_direction_type, QN_QSTR_digitalio, QN_QSTR_Direction,
                      QN_QSTR_OUTPUT, DIRECTION_OUTPUT);
// The table holds the addresses of the static members, so Direction.INPUT is the same object on
// each lookup. The direction setter relies on this when it compares pointers rather than values.
static const qn_map_elem_t direction_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_INPUT), &direction_input),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_OUTPUT), &direction_output),
};
static QN_DEFINE_CONST_DICT(direction_locals, direction_locals_table);
// No make_new is given, so a program cannot create further members; the two static ones are the
// whole set.
QN_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, QN_QSTR_Direction, QN_TYPE_FLAG_NONE, print, hw_enum_print,
                         locals_dict, &direction_locals);

static HW_ENUM_MEMBER(drive_mode_push_pull, digitalio_drive_mode_type, QN_QSTR_digitalio, QN_QSTR_DriveMode,
                      QN_QSTR_PUSH_PULL, DRIVE_MODE_PUSH_PULL);
static HW_ENUM_MEMBER(drive_mode_open_drain, digitalio_drive_mode_type, QN_QSTR_digitalio, QN_QSTR_DriveMode,
                      QN_QSTR_OPEN_DRAIN, DRIVE_MODE_OPEN_DRAIN);
static const qn_map_elem_t drive_mode_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_PUSH_PULL), &drive_mode_push_pull),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_OPEN_DRAIN), &drive_mode_open_drain),
};
static QN_DEFINE_CONST_DICT(drive_mode_locals, drive_mode_locals_table);
QN_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, QN_QSTR_DriveMode, QN_TYPE_FLAG_NONE, print, hw_enum_print,
                         locals_dict, &drive_mode_locals);

static HW_ENUM_MEMBER(pull_up, digitalio_pull_type, QN_QSTR_digitalio, QN_QSTR_Pull, QN_QSTR_UP, PULL_UP);
static HW_ENUM_MEMBER(pull_down, digitalio_pull_type, QN_QSTR_digitalio, QN_QSTR_Pull, QN_QSTR_DOWN, PULL_DOWN);
// There is no member for PULL_NONE. Python's None stands for it, and validate_pull and
// digitalinout_get_pull translate in the two directions.
static const qn_map_elem_t pull_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_UP), &pull_up),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_DOWN), &pull_down),
};
static QN_DEFINE_CONST_DICT(pull_locals, pull_locals_table);
QN_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, QN_QSTR_Pull, QN_TYPE_FLAG_NONE, print, hw_enum_print, locals_dict,
                         &pull_locals);

// Pull.UP, Pull.DOWN or None.
static digitalio_pull_t validate_pull(qn_obj_t obj) {
    // None has to be handled before the type check, which would otherwise reject it with a
    // TypeError.
    if (obj == qn_const_none) {
        return PULL_NONE;
    }
    // The cast below reads the object as an hw_enum_obj_t, so the type must be proved first; an
    // integer such as 1 is refused even though it equals PULL_UP.
    if (!qn_obj_is_type(obj, &digitalio_pull_type)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), QN_QSTR_pull, QN_QSTR_Pull,
                                QN_QSTR_None, (qstr)qn_obj_get_type(obj)->name);
    }
    // The member carries the C enumeration value it was defined with, so Pull.DOWN gives
    // PULL_DOWN, which is 2.
    return (digitalio_pull_t)((const hw_enum_obj_t *)obj)->value;
}

// Turns a port result into a Python exception. DIGITALINOUT_OK matches neither test and simply
// returns, so callers can wrap the port call in this function and carry on after it.
static void raise_for(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q in use"), QN_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        qn_arg_error_invalid(QN_QSTR_pull);
    }
}

// The class.

static digitalio_digitalinout_obj_t *checked(qn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = (digitalio_digitalinout_obj_t *)self_in;
    // The pin pointer is null after deinit, so methods that use the pin come through here first
    // and raise ValueError instead of handing the port an object without a pin.
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        qn_raise_ValueError(
            QN_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

static qn_obj_t digitalinout_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // Exactly one positional argument, the pin, and no keywords.
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    // The pin is validated before the object is allocated, so a rejected argument raises without
    // leaving a half-made object.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], QN_QSTR_pin);
    digitalio_digitalinout_obj_t *self = qn_obj_malloc(digitalio_digitalinout_obj_t, type);
    // A controller that is not ready leaves an object whose operations fail
    // later; the port has logged why.
    common_hal_digitalio_digitalinout_construct(self, pin);
    return (qn_obj_t)self;
}

static qn_obj_t digitalinout_deinit(qn_obj_t self_in) {
    // This does not go through checked, so calling deinit on an object that is already
    // deinitialized does not raise the ValueError the other methods give.
    common_hal_digitalio_digitalinout_deinit((digitalio_digitalinout_obj_t *)self_in);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(digitalinout_deinit_obj, digitalinout_deinit);

// Returns the object itself so that "with DigitalInOut(pin) as line" binds it to line. Entering
// with a deinitialized object raises.
static qn_obj_t digitalinout_enter(qn_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static QN_DEFINE_CONST_FUN_OBJ_1(digitalinout_enter_obj, digitalinout_enter);

// The four arguments are self and the exception type, value and traceback that the with statement
// passes. They are ignored, and returning None lets an exception from the block propagate after
// the pin has been released.
static qn_obj_t digitalinout_exit(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    common_hal_digitalio_digitalinout_deinit((digitalio_digitalinout_obj_t *)args[0]);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(digitalinout_exit_obj, 4, 4, digitalinout_exit);

static qn_obj_t digitalinout_switch_to_output(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    // These indexes must stay in the order of allowed_args, since the parser fills args by
    // position.
    enum { ARG_value, ARG_drive_mode };
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_value, QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_drive_mode, QN_ARG_OBJ, {.u_obj = (qn_obj_t)&drive_mode_push_pull}},
    };
    // The object is checked before the arguments are parsed, so a deinitialized object reports
    // that error even when the arguments are wrong too.
    digitalio_digitalinout_obj_t *self = checked(pos_args[0]);
    qn_arg_val_t args[QN_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is self, which the argument table does not describe, hence the shift by one in
    // both the count and the pointer.
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, QN_ARRAY_SIZE(allowed_args), allowed_args, args);
    digitalio_drive_mode_t drive_mode =
        (digitalio_drive_mode_t)hw_enum_value(args[ARG_drive_mode].u_obj, &digitalio_drive_mode_type,
                                              QN_QSTR_drive_mode);
    // Level and drive mode go to the port in a single call. With no arguments the call is for a
    // low, push-pull output.
    raise_for(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool, drive_mode));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_output_obj, 1, digitalinout_switch_to_output);

static qn_obj_t digitalinout_switch_to_input(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    enum { ARG_pull };
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_pull, QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    digitalio_digitalinout_obj_t *self = checked(pos_args[0]);
    qn_arg_val_t args[QN_ARRAY_SIZE(allowed_args)];
    qn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, QN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // validate_pull runs before the port call because it is one of its arguments, so a wrong pull
    // raises while the pin still has its earlier configuration. Leaving pull out gives None and
    // therefore PULL_NONE.
    raise_for(common_hal_digitalio_digitalinout_switch_to_input(self, validate_pull(args[ARG_pull].u_obj)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_input_obj, 1, digitalinout_switch_to_input);

static qn_obj_t digitalinout_get_direction(qn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    // Returns the static member and not a new object, so a program can compare the result with
    // Direction.OUTPUT by identity.
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT ? (qn_obj_t)&direction_output
                                                                                     : (qn_obj_t)&direction_input;
}
static QN_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_direction_obj, digitalinout_get_direction);

// Assigning a direction is shorthand for the switch methods with their default settings. INPUT
// asks for no pull, and OUTPUT asks for a low level with push-pull drive. This also holds when the
// direction is unchanged: assigning OUTPUT to an output that was set to True requests a low level
// again. Use switch_to_output or switch_to_input to choose other settings in the same step.
static qn_obj_t digitalinout_set_direction(qn_obj_t self_in, qn_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (value == (qn_obj_t)&direction_input) {
        raise_for(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == (qn_obj_t)&direction_output) {
        raise_for(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        qn_arg_error_invalid(QN_QSTR_direction);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_direction_obj, digitalinout_set_direction);
// The final None is the deleter slot, so the attribute can be read and assigned but not deleted.
// The other properties below are built in the same way.
static QN_DEFINE_CONST_PROPERTY(digitalinout_direction_obj, &digitalinout_get_direction_obj,
                                &digitalinout_set_direction_obj, qn_const_none);

// Reading has no direction check, so it is allowed for outputs as well as inputs; writing is
// limited to outputs.
static qn_obj_t digitalinout_get_value(qn_obj_t self_in) {
    return qn_obj_new_bool(common_hal_digitalio_digitalinout_get_value(checked(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_value_obj, digitalinout_get_value);

static qn_obj_t digitalinout_set_value(qn_obj_t self_in, qn_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    // The direction is tested before the port is called, so a write to an input raises
    // AttributeError and is not kept for a later switch to output.
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        qn_raise_AttributeError(QN_ERROR_TEXT("Cannot set value when direction is input."));
    }
    // Python truth rules apply, so 5 writes high and 0 writes low.
    common_hal_digitalio_digitalinout_set_value(self, qn_obj_is_true(value));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_value_obj, digitalinout_set_value);
static QN_DEFINE_CONST_PROPERTY(digitalinout_value_obj, &digitalinout_get_value_obj, &digitalinout_set_value_obj,
                                qn_const_none);

// Used by both drive_mode accessors. The deinit check comes first, so a released object reports
// that it was deinitialized and not that its direction is wrong.
static digitalio_digitalinout_obj_t *checked_output(qn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        qn_raise_AttributeError(QN_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

static qn_obj_t digitalinout_get_drive_mode(qn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked_output(self_in);
    // The C value is mapped back to the static member, which keeps identity comparison with
    // DriveMode members working.
    return common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
               ? (qn_obj_t)&drive_mode_open_drain
               : (qn_obj_t)&drive_mode_push_pull;
}
static QN_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_drive_mode_obj, digitalinout_get_drive_mode);

static qn_obj_t digitalinout_set_drive_mode(qn_obj_t self_in, qn_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked_output(self_in);
    digitalio_drive_mode_t mode =
        value == (qn_obj_t)&drive_mode_open_drain ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
    raise_for(common_hal_digitalio_digitalinout_set_drive_mode(self, mode));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_drive_mode_obj, digitalinout_set_drive_mode);
static QN_DEFINE_CONST_PROPERTY(digitalinout_drive_mode_obj, &digitalinout_get_drive_mode_obj,
                                &digitalinout_set_drive_mode_obj, qn_const_none);

// Counterpart of checked_output for the pull accessors: a pull belongs to an input, so reading or
// setting it on an output raises AttributeError.
static digitalio_digitalinout_obj_t *checked_input(qn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        qn_raise_AttributeError(QN_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

static qn_obj_t digitalinout_get_pull(qn_obj_t self_in) {
    switch (common_hal_digitalio_digitalinout_get_pull(checked_input(self_in))) {
        case PULL_UP:
            return (qn_obj_t)&pull_up;
        case PULL_DOWN:
            return (qn_obj_t)&pull_down;
        // PULL_NONE ends up here and is reported as None, the same value that the setter accepts
        // for it.
        default:
            return qn_const_none;
    }
}
static QN_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_pull_obj, digitalinout_get_pull);

static qn_obj_t digitalinout_set_pull(qn_obj_t self_in, qn_obj_t value) {
    // On an output the AttributeError comes before the new value is looked at, so even a wrongly
    // typed pull reports the direction problem.
    digitalio_digitalinout_obj_t *self = checked_input(self_in);
    raise_for(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_pull_obj, digitalinout_set_pull);
static QN_DEFINE_CONST_PROPERTY(digitalinout_pull_obj, &digitalinout_get_pull_obj, &digitalinout_set_pull_obj,
                                qn_const_none);

static const qn_map_elem_t digitalinout_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deinit), &digitalinout_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &digitalinout_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &digitalinout_exit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_switch_to_output), &digitalinout_switch_to_output_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_switch_to_input), &digitalinout_switch_to_input_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_direction), &digitalinout_direction_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_value), &digitalinout_value_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_drive_mode), &digitalinout_drive_mode_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pull), &digitalinout_pull_obj),
};
static QN_DEFINE_CONST_DICT(digitalinout_locals, digitalinout_locals_table);
// The locals table mixes plain methods with property objects. The special accessors flag tells the
// runtime to run the property getters and setters; without it, attribute access would not go
// through them.
QN_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, QN_QSTR_DigitalInOut, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
                         make_new, digitalinout_make_new, locals_dict, &digitalinout_locals);

digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(qn_obj_t pin_obj, qstr arg_name, bool allow_none,
                                                             bool use_port_allocator) {
    // When None is not allowed it falls through to the type check below and raises TypeError like
    // other non-pins.
    if (allow_none && pin_obj == qn_const_none) {
        return nullptr;
    }
    if (!qn_obj_is_type(pin_obj, &mcu_pin_type)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object does not support '%q'"),
                                (qstr)qn_obj_get_type(pin_obj)->name, QN_QSTR_DigitalInOut);
    }
    // The free-pin check comes before the allocation, so an exception from it cannot leak port
    // memory.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(pin_obj, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocator) {
        self = (digitalio_digitalinout_obj_t *)port_malloc(sizeof(digitalio_digitalinout_obj_t), false);
        if (self == nullptr) {
            qn_raise_ValueError_varg(QN_ERROR_TEXT("%q init failed"), arg_name);
        }
        // The port allocator hands back raw memory, so the type has to be set here before the
        // object can be used from Python. qn_obj_malloc does this itself in the other branch.
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = qn_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    // Unlike the Python constructor, this function treats any construction result other than
    // DIGITALINOUT_OK as an error, so its callers get a constructed object or an exception.
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        // The raise below does not return, and the collector does not manage port memory, so the
        // object must be freed first. An object on the collected heap is left to the collector.
        if (use_port_allocator) {
            port_free(self);
        }
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q init failed"), arg_name);
    }
    return self;
}

// The module.

static const qn_map_elem_t digitalio_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_digitalio)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_DigitalInOut), &digitalio_digitalinout_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_Direction), &digitalio_direction_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_DriveMode), &digitalio_drive_mode_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_Pull), &digitalio_pull_type),
};
static QN_DEFINE_CONST_DICT(digitalio_globals, digitalio_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_digitalio, digitalio_globals);
// Registration is what makes the table above reachable through "import digitalio".
QN_REGISTER_MODULE(QN_QSTR_digitalio, qn_module_digitalio);
