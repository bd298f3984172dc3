// The busio module's helpers shared by its classes and by the bus devices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The largest end a slice argument can name, the default of every end.
#define BUSIO_SLICE_END_DEFAULT ((qn_int_t)INT32_MAX)

struct busio_buffer_slice_t {
    uint8_t *data;
    // In bytes.
    size_t len;
};

// The part start..end (in elements, Python slice rules, clamped to the
// buffer) of a buffer taken with the given access flags.
busio_buffer_slice_t busio_get_buffer_slice(qn_obj_t buffer, qn_uint_t flags, qn_int_t start, qn_int_t end);
