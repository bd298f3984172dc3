// The part of a buffer that a bus transfer's start and end arguments select.
#pragma once

#include <cstddef>
#include <cstdint>

struct busio_slice_t {
    // In bytes from the start of the buffer.
    size_t offset;
    size_t length;
};

// Elements start..end of a buffer of count elements of size bytes each.
// Negative values count from the end, as in a Python slice, and both ends
// are clamped to the buffer, so that no slice reaches outside it.
busio_slice_t busio_buffer_slice(size_t count, size_t size, intptr_t start, intptr_t end);
