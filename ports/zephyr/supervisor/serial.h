#pragma once

#include <cstdint>

void port_serial_write_substring(const char *text, uint32_t length);

// Starts the console; on_interrupt_char runs at interrupt level whenever the
// interrupt character (Ctrl-C) arrives.
void port_serial_init(void (*on_interrupt_char)(void));
