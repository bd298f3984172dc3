// The board's console output, through Zephyr's console service.
#include <zephyr/console/console.h>

#include "ports/zephyr/supervisor/serial.h"

void port_serial_write_substring(const char *text, uint32_t length) {
    console_write(nullptr, text, length);
}
