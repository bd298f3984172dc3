// The os module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Fills buffer from the hardware random generator; false without one.
bool common_hal_os_urandom(uint8_t *buffer, size_t length);

// A new absolute, normalised path string for path.
qn_obj_t common_hal_os_path_abspath(qn_obj_t path);
