// Precompiled modules (.qnb files): the loader, and the writer the host
// compiler uses.
//
// A file holds a module's qstr table, its constant table and its tree of
// raw codes, whose bytecode is the interpreter's own.  The loader trusts
// nothing in it: every count and length is bounded before memory is taken
// for it, nesting is limited, and every function passes the bytecode
// verifier before any of it can run.
#pragma once

#include "py/reader.h"
#include "py/rawcode.h"

struct vstr_t;

// The header's fixed bytes.
#define QN_QNB_MAGIC (0x4b)
#define QN_QNB_VERSION (6)
#define QN_QNB_FEATURES (3)
// The parent family's magic, refused with a message of its own.
#define QN_QNB_FOREIGN_MAGIC (0x51)

// A loaded module: the caller supplies the context (with its module's
// globals) and gets back its tables filled and the outermost raw code.
struct qn_compiled_module_t {
    qn_module_context_t *context;
    qn_raw_code_t *rc;
};

// Loads from any reader, which is closed however loading ends.  A damaged
// or foreign file raises ValueError; a failed read, OSError.
void qn_raw_code_load(qn_reader_t *reader, qn_compiled_module_t *cm);

// Opens filename through the file system and loads it; an error raised
// while loading carries the file's name in its traceback.
void qn_raw_code_load_file(qstr filename, qn_compiled_module_t *cm);

// Appends the file form of a compiled module to out.  Raises ValueError for
// a constant the format cannot hold.
void qn_raw_code_save(const qn_compiled_module_t *cm, vstr_t *out);
