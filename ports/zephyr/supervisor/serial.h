#pragma once

#include <cstdint>

void port_serial_write_substring(const char *text, uint32_t length);
