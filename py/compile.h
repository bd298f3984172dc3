// The code generator: a parse tree to the raw code of a module body.
#pragma once

#include "py/emitbc.h"
#include "py/parse.h"

// Compiles the tree into raw code objects and a new module context whose
// globals are the current globals dictionary.  The tree is always cleared,
// also when compilation fails.  A fault in the program raises SyntaxError
// (with a traceback entry of file, line and scope name); code too big for
// the jump encoding raises RuntimeError; very deep nesting raises
// RuntimeError from the machine-stack check.
qn_raw_code_t *qn_compile_raw_code(qn_parse_tree_t *tree, qstr source_file, bool is_repl,
                                   qn_module_context_t **context);
