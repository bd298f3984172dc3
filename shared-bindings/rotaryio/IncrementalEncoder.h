// rotaryio.IncrementalEncoder: counts the detents of a quadrature encoder
// on two pins, decoded at interrupt level on every edge.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/microcontroller/Pin.h"

struct rotaryio_incrementalencoder_obj_t;

// A Zephyr GPIO callback record, which the port lays out, and the encoder
// it belongs to.
struct rotaryio_callback_t {
    uintptr_t zephyr_callback[4];
    rotaryio_incrementalencoder_obj_t *encoder;
};

struct rotaryio_incrementalencoder_obj_t {
    qn_obj_base_t base;
    // pin_a is null after deinit.
    const mcu_pin_obj_t *pin_a;
    const mcu_pin_obj_t *pin_b;
    rotaryio_callback_t callback_a;
    rotaryio_callback_t callback_b;
    // Written at interrupt level, read and written by Python code without a
    // lock: a step arriving while Python writes the position may be lost.
    volatile uint8_t state;
    volatile int8_t sub_count;
    int8_t divisor;
    volatile qn_int_t position;
};

extern const qn_obj_type_t rotaryio_incrementalencoder_type;

// Raises OSError for each failed Zephyr call (ENODEV for a controller that
// is not ready), leaving the object deinitialised.
void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
qn_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         qn_int_t position);
qn_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
// The divisor has been checked to be 1 to 127.
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, qn_int_t divisor);
// One decoded state change (A in bit 1, B in bit 0), as the edge interrupt
// makes it.
void common_hal_rotaryio_incrementalencoder_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
