// The serial console: output to the USB console port (and the display
// terminal), input from the console port's receive queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/compressed.h"
#include "py/misc.h"
#include "py/print.h"

void serial_early_init(void);
// Binds the console to the USB console port, once USB is up.
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
char serial_read(void);
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// serial_write_compressed (py/compressed.h) writes a compressed message.

// The console's error output: the console itself on the board; the host
// keeps it apart when it runs a program file.
extern const qn_print_t serial_error_print;
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// While set, console output is also appended here (the boot output file).
extern vstr_t *boot_output;
// The most boot output kept, and what marks a capture cut short.
#define BOOT_OUTPUT_MAX 512
#define BOOT_OUTPUT_TRUNCATED "[truncated due to length]"

// Erases the terminal's line and puts the cursor in column 0.
#define SERIAL_LINE_CLEAR "\x1b[2K\x1b[0G"

extern "C" void qn_hal_stdout_tx_str(const char *str);
extern "C" int qn_hal_stdio_poll(uintptr_t poll_flags);
bool qn_hal_is_interrupted(void);
