// A fuzzing entry point for the lexer and the parser.
//
// The first byte chooses the input kind (file, prompt line or expression);
// the rest is the source.  Each call runs on a fresh heap of its own.  Bad
// source may raise the exceptions a program can cause at compile time;
// anything else, a heap left inconsistent, or a tree that lost one of its
// objects to a collection is a fault, reported by aborting.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "tests/fuzz/fuzz_support.h"

int qn_fuzz_parse(const uint8_t *data, size_t size);

namespace {

constexpr size_t kFuzzHeapBytes = 128 * 1024;
alignas(16) uint8_t fuzz_heap[kFuzzHeapBytes];
alignas(8) uint8_t fuzz_pystack[512];

// Walks the tree without recursion and checks every node and constant.
bool tree_is_sound(qn_parse_node_t root) {
    std::vector<qn_parse_node_t> pending{root};
    while (!pending.empty()) {
        qn_parse_node_t pn = pending.back();
        pending.pop_back();
        if (!qn_parse_node_is_struct(pn)) {
            continue;
        }
        qn_parse_node_struct_t *pns = qn_parse_node_struct(pn);
        unsigned kind = qn_parse_node_struct_kind(pns);
        if (kind >= RULE_number_of) {
            return false;
        }
        size_t n = qn_parse_node_struct_num_nodes(pns);
        if (kind == RULE_const_object) {
            if (n != 1 || qn_obj_get_type((qn_obj_t)pns->nodes[0]) == nullptr) {
                return false;
            }
            continue;
        }
        pending.insert(pending.end(), pns->nodes, pns->nodes + n);
    }
    return true;
}

}  // namespace

int qn_fuzz_parse(const uint8_t *data, size_t size) {
    gc_init(fuzz_heap, fuzz_heap + kFuzzHeapBytes);
    qn_init();
    qn_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));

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
        qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("<fuzz>"), (const char *)src, len, 0);
        qn_parse_tree_t tree = qn_parse(lex, kind);
        gc_collect();
        if (!tree_is_sound(tree.root)) {
            fuzz_fault("qn_fuzz_parse", "unsound tree", data, size);
        }
        qn_parse_tree_clear(&tree);
        nlr_pop();
    } else if (!fuzz_is_expected_exception((qn_obj_t)nlr.ret_val)) {
        qn_obj_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
        fuzz_fault("qn_fuzz_parse", "unexpected exception", data, size);
    }

    if (gc_validate() != GC_VALID) {
        fuzz_fault("qn_fuzz_parse", "inconsistent heap", data, size);
    }
    gc_deinit();
    return 0;
}
