// GPIO controllers of 32 pins each.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

// Pins are named in two ways: single-pin calls take an index, while port calls and callbacks take
// a 32-bit mask with one bit per pin, so pin 5 is mask 0x20. To receive interrupts, a caller fills
// a gpio_callback, adds it to the port and enables the pin's interrupt. Configuration and
// interrupt flags share gpio_flags_t but use separate bits.
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;
typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;

#define BIT(n) (1u << (n))

#define GPIO_INPUT BIT(16)
#define GPIO_OUTPUT BIT(17)
#define GPIO_PULL_UP BIT(4)
#define GPIO_PULL_DOWN BIT(5)
#define GPIO_SINGLE_ENDED BIT(1)
#define GPIO_LINE_OPEN_DRAIN BIT(2)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_ACTIVE_LOW BIT(0)
#define GPIO_DISCONNECTED 0

#define GPIO_INT_DISABLE BIT(21)
#define GPIO_INT_ENABLE BIT(22)
#define GPIO_INT_EDGE BIT(24)
#define GPIO_INT_LOW_0 BIT(25)
#define GPIO_INT_HIGH_1 BIT(26)
#define GPIO_INT_EDGE_RISING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_FALLING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0)
// The OR of the two single-edge values: 0x5400000 | 0x3400000 = 0x7400000. Telling the edges apart
// therefore needs both level bits examined.
#define GPIO_INT_EDGE_BOTH (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)

// Every controller's data begins with this record; `invert` holds the pins
// configured active-low.
struct gpio_driver_data {
    // A set bit makes the logical level the opposite of the electrical one: with invert 0x8, a low
    // pin 3 reads as 1.
    gpio_port_pins_t invert;
};

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb,
                                        gpio_port_pins_t pins);
struct gpio_callback {
    // The list link sits inside the caller's record, so the record must outlive its registration.
    struct gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

// Call this before gpio_add_callback, not on a listed record: clearing next would cut off the
// entries behind it.
static inline void gpio_init_callback(struct gpio_callback *callback, gpio_callback_handler_t handler,
                                      gpio_port_pins_t pin_mask) {
    callback->next = nullptr;
    callback->handler = handler;
    callback->pin_mask = pin_mask;
}

// Each returns 0 or a negative error number.
int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value);
int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins);
int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins);
// The logical level (inversion applied): 0, 1, or a negative error number.
int gpio_pin_get(const struct device *port, gpio_pin_t pin);
int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value);
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
// Handlers run in interrupt context.
int gpio_add_callback(const struct device *port, struct gpio_callback *callback);
int gpio_remove_callback(const struct device *port, struct gpio_callback *callback);
