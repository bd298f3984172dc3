// Console output of the interpreter.
#include "py/print.h"
#include "py/qnhal.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"
#include "ports/zephyr/supervisor/serial.h"

void qn_hal_stdout_tx_strn(const char *str, size_t len) {
    port_serial_write_substring(str, (uint32_t)len);
}

// Line feeds become carriage return + line feed, as a terminal expects.
void qn_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n') {
            if (i > start) {
                qn_hal_stdout_tx_strn(str + start, i - start);
            }
            qn_hal_stdout_tx_strn("\r\n", 2);
            start = i + 1;
        }
    }
    if (len > start) {
        qn_hal_stdout_tx_strn(str + start, len - start);
    }
}

void qn_hal_stderr_tx_strn_cooked(const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n') {
            port_serial_write_error(str + start, (uint32_t)(i - start));
            port_serial_write_error("\r\n", 2);
            start = i + 1;
        }
    }
    port_serial_write_error(str + start, (uint32_t)(len - start));
}

void serial_print_error_strn(void *data, const char *str, size_t len) {
    (void)data;
    qn_hal_stderr_tx_strn_cooked(str, len);
}

const qn_print_t serial_error_print = {nullptr, serial_print_error_strn};

// An interrupt that arrives while the read waits is raised once it returns.
int qn_hal_stdin_rx_chr() {
    qn_handle_pending(true);
    int c = port_serial_read();
    qn_handle_pending(true);
    return c;
}

void serial_init() {
    port_serial_init(qn_sched_keyboard_interrupt);
}
