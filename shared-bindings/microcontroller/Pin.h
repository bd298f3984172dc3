// Pins: constant objects of type microcontroller.Pin, one per bit of each
// GPIO controller.  The port defines the objects, their type and the tables
// that list them.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct device;

struct mcu_pin_obj_t {
    qn_obj_base_t base;
    // The Zephyr GPIO controller and the pin's bit in it (0 to 31).
    const struct device *port;
    uint8_t number;
};

extern const qn_obj_type_t mcu_pin_type;
// microcontroller.pin's table: __name__, then every pin of the chip.
extern const qn_obj_dict_t mcu_pin_globals;
// The board module's table: board_id, the silkscreen names, the buses.
extern const qn_obj_dict_t board_module_globals;

// The argument must be a Pin (TypeError naming arg_name otherwise).
const mcu_pin_obj_t *validate_obj_is_pin(qn_obj_t obj, qstr arg_name);
// The same, and the pin must be free (ValueError "Pin in use").
const mcu_pin_obj_t *validate_obj_is_free_pin(qn_obj_t obj, qstr arg_name);
// None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(qn_obj_t obj, qstr arg_name);

// Claiming and resetting pins: nothing on this board, where every pin is
// always free.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_mcu_pin_claim(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
