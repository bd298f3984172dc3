// A fresh interpreter instance with a frame stack big enough for running
// compiled module code (the plain fixture's is sized for calls from C++).
#pragma once

#include "tests/unit/vm_fixture.h"

class CodeRunTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        qn_pystack_init(code_pystack_, code_pystack_ + sizeof(code_pystack_));
        roots_ = static_cast<qn_obj_t *>(qn_pystack_alloc(kRoots * sizeof(qn_obj_t)));
    }

    alignas(8) uint8_t code_pystack_[16 * 1024];
};
