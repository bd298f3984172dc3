// Stand-in for Zephyr's random-number service: the board's hardware
// generator.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills dst with random bytes from the entropy source; 0 or a negative
// error number.
int sys_csrand_get(void *dst, size_t len);
