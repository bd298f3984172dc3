#pragma once

#include <cstdint>

void port_serial_write_substring(const char *text, uint32_t length);

// Error output: the same console on the board.
void port_serial_write_error(const char *text, uint32_t length);

// The next byte typed at the console, waiting for it; end of input reads as
// Ctrl-D.
int port_serial_read();

// Starts the console; on_interrupt_char runs at interrupt level whenever the
// interrupt character (Ctrl-C) arrives.
void port_serial_init(void (*on_interrupt_char)(void));
