// DigitalInOut over the Zephyr GPIO driver of the pin's controller.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

// Drives one pin through its port's GPIO driver while the object remembers direction, pull, drive
// mode and last written value. Levels go through the raw port calls, which ignore active-low
// settings, so reading and writing both apply the inversion mask taken here from the driver's
// data. Construction comes first, and a null pin marks an object as deinitialised; the operations
// that reach the hardware need a non-null pin.
static gpio_port_pins_t inversion_mask(const mcu_pin_obj_t *pin) {
    return ((const struct gpio_driver_data *)pin->port->data)->invert;
}

// The pull is recorded only once the driver accepts it, so get_pull reports the last setting that
// took effect. Any driver error here is reported as an invalid pull.
static digitalinout_result_t configure_input(digitalio_digitalinout_obj_t *self, digitalio_pull_t pull) {
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    if (gpio_pin_configure(self->pin->port, self->pin->number, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

static digitalinout_result_t configure_output(digitalio_digitalinout_obj_t *self, digitalio_drive_mode_t mode) {
    // Push-pull is the plain output setting; only open drain needs an extra flag.
    gpio_flags_t flags = mode == DRIVE_MODE_OPEN_DRAIN ? GPIO_OUTPUT | GPIO_OPEN_DRAIN : GPIO_OUTPUT;
    int err = gpio_pin_configure(self->pin->port, self->pin->number, flags);
    if (err != 0) {
        printk("Failed to set drive mode %d\n", err);
        return DIGITALINOUT_PIN_BUSY;
    }
    // Reached only on success, so a refused mode leaves the previous one on record.
    self->drive_mode = mode;
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    self->pin = pin;
    self->direction = DIRECTION_INPUT;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    self->value = false;
    // Checked before the claim, so a pin whose port is not ready is not claimed here.
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    common_hal_mcu_pin_claim(pin);
    return configure_input(self, PULL_NONE);
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }

void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    // Makes a second deinit harmless, as the pin is reset only once.
    if (self->pin == nullptr) {
        return;
    }
    // The reset needs the pin, so the pointer is cleared after it.
    common_hal_reset_pin(self->pin);
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    return configure_input(self, pull);
}

// The drive mode is set before the value, so the pin shows the driver's
// default level for a moment in between.
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    digitalinout_result_t result = configure_output(self, drive_mode);
    // If the driver refuses the mode, the value is not written.
    if (result != DIGITALINOUT_OK) {
        return result;
    }
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    gpio_port_pins_t bit = BIT(self->pin->number);
    // Flips the value for an inverted pin. For pin 5 the bit is 0x20; with that bit set in the
    // mask, true gives true != true, so the level is low. Without it, true gives a high level.
    bool level = value != ((inversion_mask(self->pin) & bit) != 0);
    int err = level ? gpio_port_set_bits_raw(self->pin->port, bit) : gpio_port_clear_bits_raw(self->pin->port, bit);
    if (err != 0) {
        printk("Failed to set value %d\n", err);
    }
    // Keeps the logical value, not the inverted level, because get_value returns it unchanged for
    // an output.
    self->value = value;
}

// An output reads back what was written, without touching the pin.
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    gpio_port_value_t raw;
    // A failed port read is reported as false, the same as a pin that reads inactive.
    if (gpio_port_get_raw(self->pin->port, &raw) != 0) {
        return false;
    }
    // Undoes the inversion for the whole port, then picks out this pin. With pin 5 inverted, a raw
    // 0x20 becomes 0 and reads false, while a raw 0 becomes 0x20 and reads true.
    return ((raw ^ inversion_mask(self->pin)) >> self->pin->number) & 1;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    // Configures the pin as an output without updating the direction, so the object should already
    // be one.
    return configure_output(self, drive_mode);
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return self->drive_mode;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    // Configures the pin as an input without updating the direction, so it belongs on an object
    // that is already an input.
    return configure_input(self, pull);
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    // Switching to output leaves this field alone, so it then still holds the last input pull.
    return self->pull;
}
