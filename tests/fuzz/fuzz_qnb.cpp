// A fuzzing entry point for the precompiled-module loader and the bytecode
// verifier.
//
// The input is a .qnb file.  Each call runs on a fresh heap of its own.  A
// damaged file may raise ValueError (refused), MemoryError, RuntimeError
// (names too long or too many to intern) or OSError; anything else, a
// crash, or a heap left inconsistent is a fault, reported by aborting.
#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/fuzz/fuzz_support.h"

int qn_fuzz_qnb(const uint8_t *data, size_t size);

namespace {

constexpr size_t kFuzzHeapBytes = 256 * 1024;
constexpr size_t kFuzzStackBytes = 64 * 1024;
alignas(16) uint8_t fuzz_heap[kFuzzHeapBytes];
alignas(8) uint8_t fuzz_pystack[512];

}  // namespace

int qn_fuzz_qnb(const uint8_t *data, size_t size) {
    gc_init(fuzz_heap, fuzz_heap + kFuzzHeapBytes);
    qn_init();
    qn_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    size_t saved_limit = QN_STATE_THREAD(stack_limit);
    qn_stack_set_limit(qn_stack_usage() + kFuzzStackBytes);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_module_context_t *context = m_new_obj(qn_module_context_t);
        context->module.base.type = &qn_type_module;
        context->module.globals = (qn_obj_dict_t *)qn_obj_new_dict(0);
        qn_compiled_module_t cm = {context, nullptr};
        qn_reader_t reader;
        qn_reader_new_mem(&reader, data, size, 0);
        qn_raw_code_load(&reader, &cm);
        gc_collect();
        nlr_pop();
    } else {
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        if (!qn_obj_exception_match(exc, &qn_type_ValueError) && !qn_obj_exception_match(exc, &qn_type_MemoryError)
            && !qn_obj_exception_match(exc, &qn_type_RuntimeError) && !qn_obj_exception_match(exc, &qn_type_OSError)) {
            qn_obj_print_exception(&qn_plat_print, exc);
            fuzz_fault("qn_fuzz_qnb", "unexpected exception", data, size);
        }
    }

    qn_stack_set_limit(saved_limit);
    if (gc_validate() != GC_VALID) {
        fuzz_fault("qn_fuzz_qnb", "inconsistent heap", data, size);
    }
    gc_deinit();
    return 0;
}
