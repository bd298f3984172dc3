#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The board's unique identity: the number of bytes written, or a negative
// error number.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
