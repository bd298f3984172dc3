// Stand-in for Zephyr's random-number service: the board's hardware
// generator.
#pragma once

#include <cstddef>
#include <cstdint>

// Cryptographically secure random bytes: 0, or a negative error number.
int sys_csrand_get(void *dst, size_t len);
