// Bus transfer slices select what CPython's slicing selects, in bytes, and
// never reach outside the buffer.
#include <gtest/gtest.h>

#include "shared-module/busio/slice.h"
#include "testdata/busio_slices.inc"

TEST(BusioSlice, AgreesWithCPythonForEveryElementSize) {
    for (const auto &c : busio_slice_cases) {
        for (size_t size : {1u, 2u, 4u}) {
            busio_slice_t s = busio_buffer_slice(c.count, size, (intptr_t)c.start, (intptr_t)c.end);
            EXPECT_EQ(s.offset, (size_t)c.first * size) << c.count << " " << c.start << " " << c.end;
            EXPECT_EQ(s.length, (size_t)c.length * size) << c.count << " " << c.start << " " << c.end;
            EXPECT_LE(s.offset + s.length, (size_t)c.count * size);
        }
    }
}
