// The board's console output, through Zephyr's console service.
#include <zephyr/console/console.h>

#include "ports/zephyr/supervisor/serial.h"

void port_serial_write_substring(const char *text, uint32_t length) {
    console_write(nullptr, text, length);
}

int port_serial_read() {
    int c = console_getchar();
    return c < 0 ? 0x04 : c;
}
