#include "supervisor/shared/safe_mode.h"

#include "ports/zephyr/supervisor/port.h"
#include "ports/zephyr/supervisor/serial.h"

safe_mode_t _safe_mode = SAFE_MODE_NONE;

// The saved word: marker 0xAD in bits 24-31, zero in bits 16-23, the
// reason in bits 8-15 and marker 0xAF in bits 0-7.
static const uint32_t SAVED_WORD_MARKERS = 0xAD0000AFu;
static const uint32_t SAVED_WORD_MARKER_MASK = 0xFFFF00FFu;

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAVED_WORD_MARKERS | ((uint32_t)reason << 8));
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t word = port_get_saved_word();
    safe_mode_t reason = (safe_mode_t)((word >> 8) & 0xFF);
    if ((word & SAVED_WORD_MARKER_MASK) != SAVED_WORD_MARKERS || reason == SAFE_MODE_NONE) {
        return SAFE_MODE_NONE;
    }
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    _safe_mode = reason;
    return reason;
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // Already in safe mode for a serious reason: resetting again would
        // loop, so the processor parks instead.
        port_log("Already in safe mode\n");
        port_log("Reason: %d\n", reason);
        port_log("Current safe mode: %d\n", _safe_mode);
        for (;;) {
            port_idle_until_interrupt();
        }
    }
    static const char message[] = "\r\nFatal error: resetting into safe mode\r\n";
    port_serial_write_substring(message, sizeof(message) - 1);
    safe_mode_on_next_reset(reason);
    reset_cpu();
}
