// Quadrature decoding on the GPIO edge interrupts of both pins.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>

#include "ports/zephyr/supervisor/port.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Counts encoder steps from edges on two GPIO pins. An edge on either pin runs edge_handler, which
// reads both levels, and the update function looks up the move from the old state to the new one
// and adds it to a running sub-count that carries into the position. Construct registers the
// callbacks through watch, and a failed step goes through check, which deinitialises before it
// raises. Zephyr's callback record lives in raw bytes inside the encoder object, hence the size
// check here.
static_assert(sizeof(struct gpio_callback) <= sizeof(((rotaryio_callback_t *)nullptr)->zephyr_callback));

// Quarter steps, indexed by old state * 4 + new state (A in bit 1, B in
// bit 0): 00 -> 10 -> 11 -> 01 -> 00 counts up, the reverse down; no change
// and the impossible two-bit jumps count nothing.
static const int8_t transitions[16] = {0, -1, +1, 0, +1, 0, 0, -1, -1, 0, 0, +1, 0, +1, -1, 0};

static struct gpio_callback *zephyr_callback(rotaryio_callback_t *callback) {
    return (struct gpio_callback *)callback->zephyr_callback;
}

// new_state must be 0 to 3, as it is part of the table index. From state 0 the states 2, 3, 1, 0
// look up entries 2, 11, 13 and 4, each +1; with divisor 4 the last one moves the position up by
// one and clears the sub-count. A contact that bounces back takes its quarter step away again, so
// it does not move the position.
void common_hal_rotaryio_incrementalencoder_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    int sub_count = self->sub_count + transitions[self->state * 4 + new_state];
    self->state = new_state;
    if (sub_count >= self->divisor) {
        self->position = self->position + 1;
        sub_count = 0;
    } else if (sub_count <= -self->divisor) {
        self->position = self->position - 1;
        sub_count = 0;
    }
    self->sub_count = (int8_t)sub_count;
}

// Interrupt context: no allocation, no Python.
static void edge_handler(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins) {
    (void)port;
    (void)pins;
    // The cast from Zephyr's record to the one around it works only while zephyr_callback is the
    // first member of rotaryio_callback_t.
    rotaryio_incrementalencoder_obj_t *self = ((rotaryio_callback_t *)cb)->encoder;
    const mcu_pin_obj_t *pin_a = self->pin_a;
    const mcu_pin_obj_t *pin_b = self->pin_b;
    if (pin_a == nullptr || pin_b == nullptr) {
        return;
    }
    int a = gpio_pin_get(pin_a->port, pin_a->number);
    int b = gpio_pin_get(pin_b->port, pin_b->number);
    // A failed read leaves the state alone, so the next edge is compared with the last levels that
    // were read.
    if (a < 0 || b < 0) {
        return;
    }
    common_hal_rotaryio_incrementalencoder_update(self, (uint8_t)(a * 2 + b));
}

// Raises after undoing what was done, so no callback outlives the object.
static void check(rotaryio_incrementalencoder_obj_t *self, int err) {
    if (err != 0) {
        common_hal_rotaryio_incrementalencoder_deinit(self);
        raise_zephyr_error(err);
    }
}

// Returns the first error instead of raising, so that check can undo the setup. The interrupt is
// enabled last, when the callback is already in place to receive it.
static int watch(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin, rotaryio_callback_t *callback) {
    callback->encoder = self;
    int err = gpio_pin_configure(pin->port, pin->number, GPIO_INPUT | GPIO_PULL_UP);
    if (err != 0) {
        return err;
    }
    gpio_init_callback(zephyr_callback(callback), edge_handler, BIT(pin->number));
    err = gpio_add_callback(pin->port, zephyr_callback(callback));
    if (err != 0) {
        return err;
    }
    return gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_EDGE_BOTH);
}

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    self->divisor = 4;
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->state = 0;
    self->sub_count = 0;
    self->position = 0;
    self->callback_a.encoder = self;
    self->callback_b.encoder = self;
    // Deinit removes both callbacks even when setup failed before they were added, so both records
    // are filled in before the first step that can fail. The mask 0 matches no pin.
    gpio_init_callback(zephyr_callback(&self->callback_a), edge_handler, 0);
    gpio_init_callback(zephyr_callback(&self->callback_b), edge_handler, 0);
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        check(self, -QN_ENODEV);
    }
    check(self, watch(self, pin_a, &self->callback_a));
    check(self, watch(self, pin_b, &self->callback_b));
    // Interrupts are already on here, and edges during setup were counted from the assumed state
    // 0. The real levels replace it, for example 3 when both pins rest high, and the counts are
    // cleared again.
    int a = gpio_pin_get(pin_a->port, pin_a->number);
    int b = gpio_pin_get(pin_b->port, pin_b->number);
    check(self, a < 0 ? a : b < 0 ? b : 0);
    self->state = (uint8_t)(a * 2 + b);
    self->sub_count = 0;
    self->position = 0;
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    // A null pin_a is the mark of a deinitialised encoder; deinit and the edge handler test it
    // too.
    return self->pin_a == nullptr;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (self->pin_a == nullptr) {
        return;
    }
    // Copied out because pin_a is cleared before the loop needs it.
    const mcu_pin_obj_t *pins[2] = {self->pin_a, self->pin_b};
    rotaryio_callback_t *callbacks[2] = {&self->callback_a, &self->callback_b};
    // Forgotten first, so an edge arriving meanwhile is ignored.
    self->pin_a = nullptr;
    for (int i = 0; i < 2; i++) {
        gpio_pin_interrupt_configure(pins[i]->port, pins[i]->number, GPIO_INT_DISABLE);
        gpio_remove_callback(pins[i]->port, zephyr_callback(callbacks[i]));
        common_hal_reset_pin(pins[i]);
    }
    self->pin_b = nullptr;
}

qn_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         qn_int_t position) {
    // The sub-count is kept, so a step that is partly turned still completes from the new
    // position.
    self->position = position;
}

qn_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, qn_int_t divisor) {
    self->divisor = (int8_t)divisor;
}
