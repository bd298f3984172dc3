// Buffer slices of bus transfers: see slice.h.
#include "shared-module/busio/slice.h"

static size_t clamp_index(intptr_t index, size_t count) {
    if (index < 0) {
        // A negative index beyond the start is the start, never before it.
        size_t back = (size_t)0 - (size_t)index;
        return back >= count ? 0 : count - back;
    }
    return (size_t)index > count ? count : (size_t)index;
}

busio_slice_t busio_buffer_slice(size_t count, size_t size, intptr_t start, intptr_t end) {
    size_t first = clamp_index(start, count);
    size_t last = clamp_index(end, count);
    busio_slice_t slice;
    slice.offset = first * size;
    slice.length = last > first ? (last - first) * size : 0;
    return slice;
}
