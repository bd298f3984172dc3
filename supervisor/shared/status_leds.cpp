// The status LED, a single-colour LED on GPIO9_03: lit whenever the
// requested colour, scaled by the brightness, is not black.
#include "supervisor/shared/status_leds.h"

#if __has_include("shared-bindings/digitalio/DigitalInOut.h")
#define STATUS_LED_PIN 1
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "ports/zephyr/common-hal/microcontroller/pins.h"
#else
#define STATUS_LED_PIN 0
#endif

// No colour applied yet.
static constexpr uint32_t NO_COLOR = 1u << 24;

// Holds the last requested colour even while the LED is not initialised, so that init can show it.
static uint32_t current_status_color = NO_COLOR;
static uint8_t rgb_status_brightness = 255;
static bool status_led_inited;
static bool status_led_lit;

#if STATUS_LED_PIN
static digitalio_digitalinout_obj_t single_color_led;
#endif

static void write_led(bool lit) {
    status_led_lit = lit;
#if STATUS_LED_PIN
    if (status_led_inited) {
        common_hal_digitalio_digitalinout_set_value(&single_color_led, lit);
    }
#endif
}

// Each channel is scaled with integer division, so a dim colour can round down to black. With
// 0x300000, red is 48: brightness 5 gives 240 / 255 = 0 and the LED is off, while brightness 6
// gives 288 / 255 = 1 and it is lit.
static void apply(uint32_t rgb) {
    uint32_t r = ((rgb >> 16) & 0xFF) * rgb_status_brightness / 255;
    uint32_t g = ((rgb >> 8) & 0xFF) * rgb_status_brightness / 255;
    uint32_t b = (rgb & 0xFF) * rgb_status_brightness / 255;
    write_led((r | g | b) != 0);
}

void status_led_init(void) {
    if (status_led_inited) {
        return;
    }
    // Must be set before the colour is replayed below, since write_led leaves the pin alone until
    // then.
    status_led_inited = true;
#if STATUS_LED_PIN
    common_hal_digitalio_digitalinout_construct(&single_color_led, &pin_PGPIO9_03);
    common_hal_digitalio_digitalinout_switch_to_output(&single_color_led, false, DRIVE_MODE_PUSH_PULL);
#endif
    uint32_t color = current_status_color;
    // Forgetting the colour first keeps new_status_color from taking the replay for a repeat and
    // returning early.
    current_status_color = NO_COLOR;
    if (color != NO_COLOR) {
        new_status_color(color);
    }
}

void status_led_deinit(void) {
    if (!status_led_inited) {
        return;
    }
#if STATUS_LED_PIN
    common_hal_digitalio_digitalinout_deinit(&single_color_led);
#endif
    // The requested colour is kept, so a later init lights the LED again if that colour calls for
    // it.
    status_led_inited = false;
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    apply(rgb);
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
    if (current_status_color != NO_COLOR) {
        apply(current_status_color);
    }
}

uint8_t get_status_brightness(void) {
    return rgb_status_brightness;
}
