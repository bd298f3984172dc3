// Safe mode: why the firmware refuses to run user code, and the requests
// that survive a reset through the port's saved word.
#include "supervisor/shared/safe_mode.h"

#include "py/compressed.h"
#include "py/print.h"
#include "ports/zephyr/supervisor/port.h"
#include "supervisor/shared/port_services.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

safe_mode_t _safe_mode = SAFE_MODE_NONE;

static constexpr uint32_t saved_word_for(safe_mode_t reason) {
    return SAFE_MODE_DATA_GUARD | ((uint32_t)reason << 8);
}

// The wait in milliseconds: the setting in seconds when it is a number from
// 0 up to the cap, else one second.
static uint32_t safe_mode_delay_ms() {
    float seconds;
    if (settings_get_float("KORVANE_SAFE_MODE_DELAY", &seconds) != SETTINGS_OK || !(seconds >= 0) ||
        seconds > (float)SAFE_MODE_DELAY_MAX_MS / 1000) {
        return 1000;
    }
    return (uint32_t)((double)seconds * 1000.0);
}

safe_mode_t get_safe_mode(void) {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t reason) {
    _safe_mode = reason;
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t saved = port_get_saved_word();
    safe_mode_t reason = (safe_mode_t)((saved >> 8) & 0xFF);
    if ((saved & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && (saved & 0x00FF0000) == 0 &&
        reason != SAFE_MODE_NONE) {
        port_set_saved_word(saved_word_for(SAFE_MODE_NONE));
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    uint32_t delay = safe_mode_delay_ms();
    // No window at all: a reset can never be read as a request.
    if (delay == 0) {
        return SAFE_MODE_NONE;
    }
    port_set_saved_word(saved_word_for(SAFE_MODE_USER));
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    bool pressed = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= delay) {
            break;
        }
        new_status_color(elapsed % 250 < 125 ? SAFE_MODE_COLOR : ALL_OFF);
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        uint64_t to_change = 125 - elapsed % 125;
        if (to_change > delay - elapsed) {
            to_change = delay - elapsed;
        }
        port_interrupt_after_ticks((uint32_t)((to_change * 1024 + 999) / 1000));
        port_idle_until_interrupt();
    }
    new_status_color(ALL_OFF);
    status_led_deinit();
    if (pressed) {
        return SAFE_MODE_USER;
    }
    port_set_saved_word(saved);
    return SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(saved_word_for(reason));
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode == SAFE_MODE_NONE || _safe_mode == SAFE_MODE_BROWNOUT || reason == SAFE_MODE_NONE ||
        reason == SAFE_MODE_BROWNOUT) {
        safe_mode_on_next_reset(reason);
        static const char message[] = "\r\nFatal error: resetting into safe mode\r\n";
        serial_write_substring(message, sizeof(message) - 1);
        reset_cpu();
    }
    // A second serious failure while already in safe mode: resetting again
    // would only loop.
    qn_printf(&qn_plat_print, "Already in safe mode\nReason: %d\nCurrent safe mode: %d\n", (int)reason,
              (int)_safe_mode);
    for (;;) {
        port_idle_until_interrupt();
    }
}

// The core-crash messages, by reason - 2.
static const char *const CRASH_MESSAGES[] = {
    "Failed to write internal flash.",
    "Heap allocation when the interpreter was not running.",
    "Hard fault: memory access or instruction error.",
    "Interrupts were enabled more often than disabled.",
    "The safe-mode request came from the board's manual trigger.",
    "A non-local exit found no handler.",
    "",
    "The interpreter's heap could not be allocated.",
    "",
    "An error occurred in safemode.py.",
    "A fatal error occurred in the platform's SDK.",
};

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(QN_ERROR_TEXT("\nYou are in safe mode because:\n"));
    qn_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = QN_ERROR_TEXT("The power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_KORVANE:
            message = QN_ERROR_TEXT("The KORVANE drive could not be found or created.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = QN_ERROR_TEXT("The microcontroller was reset into safe mode by a program.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = QN_ERROR_TEXT("Stack overflow. Increase the stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = QN_ERROR_TEXT("USB devices need more endpoints than are available: the boot device must be interface 0.");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = QN_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = QN_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = QN_ERROR_TEXT("You requested starting safe mode.");
            break;
        case SAFE_MODE_WATCHDOG:
            message = QN_ERROR_TEXT("The watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message != nullptr) {
        serial_write_compressed(message);
        serial_write_compressed(QN_ERROR_TEXT("\n"));
    } else {
        serial_write_compressed(QN_ERROR_TEXT("Korvane core code crashed hard. Whoops!\n"));
        size_t index = (size_t)reason - 2;
        if (index < sizeof(CRASH_MESSAGES) / sizeof(CRASH_MESSAGES[0]) && CRASH_MESSAGES[index][0] != '\0') {
            serial_write(CRASH_MESSAGES[index]);
        } else {
            serial_write("Unknown reason.");
        }
        serial_write("\n");
        serial_write_compressed(
            QN_ERROR_TEXT("Please file an issue with your program at the Korvane issue tracker.\n"));
    }
    serial_write_compressed(QN_ERROR_TEXT("Press reset to exit safe mode.\n"));
}
