// The serial console.  Output goes to the display terminal (when one runs)
// and the USB console port, and into the boot-output capture while it is
// set; input comes from the console port's receive queue.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "ports/zephyr/common-hal/usb_cdc/Serial.h"
#include "ports/zephyr/supervisor/port.h"
#include "ports/zephyr/supervisor/serial.h"
#include "py/compressed.h"
#include "py/print.h"
#include "py/qnhal.h"
#include "py/runtime.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/shared/background_callback.h"

vstr_t *boot_output = nullptr;

static bool _serial_console_write_disabled = false;
static bool _serial_display_write_disabled = false;
static bool _serial_console_early_inited = false;
static usb_cdc_serial_obj_t *usb_console = nullptr;

static constexpr size_t TRUNCATED_LEN = sizeof(BOOT_OUTPUT_TRUNCATED) - 1;

static void capture_boot_output(const char *text, size_t length) {
    // Room for the message and its line feed stays free to the end.
    constexpr size_t limit = BOOT_OUTPUT_MAX - (TRUNCATED_LEN + 1);
    if (boot_output->len + length <= limit) {
        vstr_add_strn(boot_output, text, length);
        return;
    }
    vstr_add_strn(boot_output, text, limit - boot_output->len);
    vstr_add_strn(boot_output, BOOT_OUTPUT_TRUNCATED "\n", TRUNCATED_LEN + 1);
    boot_output = nullptr;
}

void serial_early_init(void) {
    _serial_console_early_inited = true;
}

void serial_init(void) {
    usb_console = usb_cdc_console();
}

bool serial_connected(void) {
    return usb_console != nullptr && common_hal_usb_cdc_serial_get_connected(usb_console);
}

uint32_t serial_bytes_available(void) {
    return usb_console != nullptr ? common_hal_usb_cdc_serial_get_in_waiting(usb_console) : 0;
}

char serial_read(void) {
    if (usb_console == nullptr) {
        return (char)0xFF;
    }
    uint8_t c;
    int errcode;
    return common_hal_usb_cdc_serial_read(usb_console, &c, 1, &errcode) == 1 ? (char)c : (char)0xFF;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    // The display terminal joins here when there is one.
    uint32_t written = length;
    if (_serial_console_write_disabled || usb_console == nullptr) {
        return written;
    }
    int errcode;
    common_hal_usb_cdc_serial_write(usb_console, (const uint8_t *)text, length, &errcode);
    return written;
}

void serial_write(const char *text) {
    serial_write_substring(text, (uint32_t)strlen(text));
}

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

void qn_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr) {
        capture_boot_output(str, len);
    }
    serial_write_substring(str, (uint32_t)len);
}

void qn_hal_stdout_tx_str(const char *str) {
    qn_hal_stdout_tx_strn(str, strlen(str));
}

// Line feeds become carriage return + line feed, as a terminal expects,
// unless the text already has the carriage return.
void qn_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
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
    if (usb_console == nullptr || _serial_console_write_disabled) {
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            port_serial_write_error(str + start, (uint32_t)(i - start));
            port_serial_write_error("\r\n", 2);
            start = i + 1;
        }
    }
    port_serial_write_error(str + start, (uint32_t)(len - start));
}

static void serial_print_error_strn(void *data, const char *str, size_t len) {
    (void)data;
    qn_hal_stderr_tx_strn_cooked(str, len);
}

const qn_print_t serial_error_print = {nullptr, serial_print_error_strn};

// Waits for a byte running background work; a pending exception (a
// keyboard interrupt, a reload) is raised from here.
int qn_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        qn_handle_pending(true);
        if (serial_bytes_available() != 0) {
            return (uint8_t)serial_read();
        }
        // A received byte wakes the main thread.
        port_idle_until_interrupt();
    }
}

int qn_hal_stdio_poll(uintptr_t poll_flags) {
    return (poll_flags & 1) && serial_bytes_available() != 0 ? 1 : 0;
}

bool qn_hal_is_interrupted(void) {
    return QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL;
}
