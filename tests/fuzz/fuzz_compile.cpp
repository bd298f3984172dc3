// A fuzzing entry point for the code generator.
//
// The first byte chooses the input kind (file, prompt line or expression);
// the rest is the source, which is parsed and then compiled.  Each call runs
// on a fresh heap of its own.  Bad source may raise the exceptions a program
// can cause at compile time (SyntaxError, MemoryError, NotImplementedError,
// and RuntimeError for code too big or nested too deeply); anything else or
// a heap left inconsistent is a fault, reported by aborting.
#include <cstdio>
#include <cstdlib>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "tests/fuzz/fuzz_support.h"
#include "py/state.h"

int qn_fuzz_compile(const uint8_t *data, size_t size);

namespace {

constexpr size_t kFuzzHeapBytes = 128 * 1024;
// The code generator recurses; this much machine stack below the entry's
// frame is allowed before it raises RuntimeError.
constexpr size_t kFuzzStackBytes = 64 * 1024;
alignas(16) uint8_t fuzz_heap[kFuzzHeapBytes];
alignas(8) uint8_t fuzz_pystack[512];

}  // namespace

int qn_fuzz_compile(const uint8_t *data, size_t size) {
    gc_init(fuzz_heap, fuzz_heap + kFuzzHeapBytes);
    qn_init();
    qn_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    size_t saved_limit = QN_STATE_THREAD(stack_limit);
    qn_stack_set_limit(qn_stack_usage() + kFuzzStackBytes);

    qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT;
    const uint8_t *src = data;
    size_t len = size;
    if (size > 0) {
        kind = (qn_parse_input_kind_t)(data[0] % 3);
        src += 1;
        len -= 1;
    }

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str("<fuzz>");
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, (const char *)src, len, 0);
        qn_parse_tree_t tree = qn_parse(lex, kind);
        qn_module_context_t *context = nullptr;
        qn_raw_code_t *volatile rc = qn_compile_raw_code(&tree, file, kind == QN_PARSE_SINGLE_INPUT, &context);
        if (rc == nullptr || context == nullptr || tree.chunk != nullptr) {
            fuzz_fault("qn_fuzz_compile", "no code, no context or a tree left uncleared", data, size);
        }
        // The code must survive a collection while it is reachable.
        gc_collect();
        nlr_pop();
    } else if (!fuzz_is_expected_exception((qn_obj_t)nlr.ret_val)) {
        qn_obj_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
        fuzz_fault("qn_fuzz_compile", "unexpected exception", data, size);
    }

    qn_stack_set_limit(saved_limit);
    if (gc_validate() != GC_VALID) {
        fuzz_fault("qn_fuzz_compile", "inconsistent heap", data, size);
    }
    gc_deinit();
    return 0;
}
