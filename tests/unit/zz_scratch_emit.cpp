/*
 * Compiles the source text in the SRC environment variable without executing it and prints its
 * disassembly, or the exception that was raised, to standard output; without SRC the test is
 * skipped.
 */
#include <cstdio>
#include <string>
#include "py/compile.h"
#include "py/disasm.h"
#include "py/lexer.h"
#include "tests/unit/vm_fixture.h"

class Scratch : public VmTest {};

TEST_F(Scratch, Dump) {
    const char *src = getenv("SRC");
    if (!src) GTEST_SKIP();
    StringPrinter p;
    qn_obj_t exc = catch_raise([&] {
        qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("t.py"), src, strlen(src), 0);
        // MODE gives the parse input kind as a number; without it the source is parsed as a whole
        // file.
        const char *m = getenv("MODE"); qn_parse_input_kind_t k = m ? (qn_parse_input_kind_t)atoi(m) : QN_PARSE_FILE_INPUT; qn_parse_tree_t tree = qn_parse(lex, k);
        qn_module_context_t *ctx;
        qn_raw_code_t *rc = qn_compile_raw_code(&tree, qstr_from_str("t.py"), k == QN_PARSE_SINGLE_INPUT, &ctx);
        qn_disasm_raw_code(&p.print, rc, &ctx->constants, true);
    });
    if (exc) { qn_obj_print_exception(&p.print, exc); }
    printf("%s", p.text.c_str());
}
