/*
 * Turns script arguments into pin pointers, the stricter checks built on the plainer ones: type
 * first, then whether the pin is free.
 */
#include "shared-bindings/microcontroller/Pin.h"

#include "py/runtime.h"

const mcu_pin_obj_t *validate_obj_is_pin(qn_obj_t obj, qstr arg_name) {
    return (const mcu_pin_obj_t *)qn_arg_validate_type(obj, &mcu_pin_type, arg_name);
}

const mcu_pin_obj_t *validate_obj_is_free_pin(qn_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    if (!common_hal_mcu_pin_is_free(pin)) {
        // The message names the type, Pin, and not the argument.
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q in use"), QN_QSTR_Pin);
    }
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(qn_obj_t obj, qstr arg_name) {
    // Tested first, because the type check would reject None.
    if (obj == qn_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
