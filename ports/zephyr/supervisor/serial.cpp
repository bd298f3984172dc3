// The board's console output, through Zephyr's console service.
#include <zephyr/console/console.h>

#include "ports/zephyr/supervisor/serial.h"

void port_serial_write_substring(const char *text, uint32_t length) {
    console_write(nullptr, text, length);
}

void port_serial_write_error(const char *text, uint32_t length) {
    if (length > 0) {
        console_write_error(text, length);
    }
}

int port_serial_read() {
    int c = console_getchar();
    // A negative result holds no byte, so it becomes 0x04 here and callers need no separate error
    // test; other values pass through unchanged.
    return c < 0 ? 0x04 : c;
}

void port_serial_init(void (*on_interrupt_char)(void)) {
    console_init();
    console_set_interrupt_callback(on_interrupt_char);
}
