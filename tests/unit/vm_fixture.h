// A fresh interpreter instance on a heap of its own for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/runtime.h"

class VmTest : public ::testing::Test {
protected:
    static constexpr size_t kHeapBytes = 1024 * 1024;

    void SetUp() override {
        heap_ = static_cast<uint8_t *>(aligned_alloc(16, kHeapBytes));
        gc_init(heap_, heap_ + kHeapBytes);
        qn_init();
        // Object words a fixture keeps between calls live on the frame
        // stack, which every collection scans.
        qn_pystack_init(pystack_, pystack_ + sizeof(pystack_));
        roots_ = static_cast<qn_obj_t *>(qn_pystack_alloc(kRoots * sizeof(qn_obj_t)));
    }

    void TearDown() override {
        gc_deinit();
        free(heap_);
    }

    static constexpr size_t kRoots = 16;
    uint8_t *heap_ = nullptr;
    alignas(8) uint8_t pystack_[1024];
    qn_obj_t *roots_ = nullptr;
};

// Collects printer output into a std::string (the text holds no object words).
struct StringPrinter {
    std::string text;
    qn_print_t print{this, [](void *data, const char *str, size_t len) {
                          static_cast<StringPrinter *>(data)->text.append(str, len);
                      }};
};

// Runs fn under a handler and returns the raised object, or null.
template <typename Fn>
qn_obj_t catch_raise(Fn fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return QN_OBJ_NULL;
    }
    return (qn_obj_t)nlr.ret_val;
}

static inline std::string print_to_string(qn_obj_t o, qn_print_kind_t kind) {
    StringPrinter p;
    qn_obj_print_helper(&p.print, o, kind);
    return p.text;
}
