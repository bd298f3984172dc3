// Compiles source files and tells, per file, whether the compiler accepts
// it.  File names arrive on standard input, one per line; for each the
// program prints one line: "ok", or "error TYPE: MESSAGE line N" with the
// exception the lexer, parser or code generator raised and its line (0 when
// the exception carries none).  check.py compares the answers with CPython.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// Big enough for the parse tree of the largest library module.  A file is
// first compiled on a heap in proportion to its size, because a build that
// poisons free memory fills the whole heap at every start; it is compiled
// again on the full heap if that runs out.
constexpr size_t kHeapBytes = 96 * 1024 * 1024;
constexpr size_t kMinHeapBytes = 1024 * 1024;
constexpr size_t kHeapBytesPerSourceByte = 32;
// Deep nesting must end in the stack check, not in a crash.
constexpr size_t kStackLimit = 4 * 1024 * 1024;

alignas(8) uint8_t pystack[4096];

struct TextPrinter {
    std::string text;
    qn_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<TextPrinter *>(data)->text.append(str, len);
                     }};
};

bool read_file(const char *name, std::string *out) {
    FILE *f = fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The verdict on one source text, on a fresh interpreter.
std::string check_source(uint8_t *heap, size_t heap_bytes, const char *name, const std::string &src,
                         bool *out_of_memory) {
    gc_init(heap, heap + heap_bytes);
    qn_init();
    qn_pystack_init(pystack, pystack + sizeof(pystack));
    qn_stack_set_limit(kStackLimit);
    std::string verdict = "ok";
    *out_of_memory = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str(name);
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_module_context_t *context;
        qn_compile_raw_code(&tree, file, false, &context);
        nlr_pop();
    } else {
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        *out_of_memory = qn_obj_exception_match(exc, &qn_type_MemoryError);
        TextPrinter p;
        qn_obj_print_helper(&p.print, exc, PRINT_EXC);
        size_t n;
        size_t *values;
        qn_obj_exception_get_traceback(exc, &n, &values);
        size_t line = n >= 3 ? values[1] : 0;
        for (char &c : p.text) {
            if (c == '\n') {
                c = ' ';
            }
        }
        verdict = "error " + p.text + " line " + std::to_string(line);
    }
    gc_deinit();
    return verdict;
}

}  // namespace

int main() {
    qn_stack_ctrl_init();
    // The corpus is about the language, not the collector: no stress runs.
    gc_stress_enabled = false;
    uint8_t *heap = static_cast<uint8_t *>(aligned_alloc(16, kHeapBytes));
    if (heap == nullptr) {
        fprintf(stderr, "korvane_compile_check: no memory for the heap\n");
        return 2;
    }
    char line[4096];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') {
            continue;
        }
        std::string src;
        std::string verdict;
        if (!read_file(line, &src)) {
            verdict = "unreadable";
        } else {
            size_t heap_bytes = src.size() * kHeapBytesPerSourceByte;
            heap_bytes = heap_bytes < kMinHeapBytes ? kMinHeapBytes : heap_bytes > kHeapBytes ? kHeapBytes : heap_bytes;
            bool out_of_memory = false;
            verdict = check_source(heap, heap_bytes, line, src, &out_of_memory);
            if (out_of_memory && heap_bytes < kHeapBytes) {
                verdict = check_source(heap, kHeapBytes, line, src, &out_of_memory);
            }
        }
        printf("%s\n", verdict.c_str());
        fflush(stdout);
    }
    free(heap);
    return 0;
}
