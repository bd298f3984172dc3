// The libFuzzer entry for qn_fuzz_qnb.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"

int qn_fuzz_qnb(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The collector scans the machine stack from here down.
    qn_stack_set_top(__builtin_frame_address(0));
    return qn_fuzz_qnb(data, size);
}
