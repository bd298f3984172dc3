#include "supervisor/shared/safe_mode.h"

#include "ports/zephyr/supervisor/port.h"
#include "ports/zephyr/supervisor/serial.h"

safe_mode_t _safe_mode = SAFE_MODE_NONE;

// Until the reason survives a reset, the reset itself is the whole of it.
void reset_into_safe_mode(safe_mode_t reason) {
    _safe_mode = reason;
    static const char message[] = "\r\nFatal error: resetting into safe mode\r\n";
    port_serial_write_substring(message, sizeof(message) - 1);
    reset_cpu();
}
