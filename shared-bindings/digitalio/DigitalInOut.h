// digitalio.DigitalInOut: one pin as a digital input or output.
#pragma once

#include "py/obj.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/enum.h"

enum digitalio_direction_t : uint8_t { DIRECTION_INPUT = 0, DIRECTION_OUTPUT = 1 };
enum digitalio_drive_mode_t : uint8_t { DRIVE_MODE_PUSH_PULL = 0, DRIVE_MODE_OPEN_DRAIN = 1 };
enum digitalio_pull_t : uint8_t { PULL_NONE = 0, PULL_UP = 1, PULL_DOWN = 2 };
enum digitalinout_result_t { DIGITALINOUT_OK = 0, DIGITALINOUT_PIN_BUSY = 1, DIGITALINOUT_INVALID_PULL = 2 };

struct digitalio_digitalinout_obj_t {
    qn_obj_base_t base;
    // Null after deinit.
    const mcu_pin_obj_t *pin;
    digitalio_direction_t direction;
    digitalio_drive_mode_t drive_mode;
    digitalio_pull_t pull;
    // The last value written while an output.
    bool value;
};

extern const qn_obj_type_t digitalio_digitalinout_type;
extern const qn_obj_type_t digitalio_direction_type;
extern const qn_obj_type_t digitalio_drive_mode_type;
extern const qn_obj_type_t digitalio_pull_type;

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);

// For modules that take a pin as a digital line (displays, buses): a new
// DigitalInOut over the pin argument, or null for None when allow_none.  It
// lives on the collected heap, or with the port allocator when it must
// outlive the interpreter (the caller frees it with korvane_free_obj).  The
// caller owns the pin from then on.  A non-pin raises TypeError; a failed
// construction frees the object and raises ValueError "<arg> init failed".
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(qn_obj_t pin_obj, qstr arg_name, bool allow_none,
                                                             bool use_port_allocator);
