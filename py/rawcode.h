// Raw code objects and the module context: what the compiler produces and
// the precompiled-module loader reads, and what function objects are made
// from.  Neither the interpreter loop nor the loader needs the emitter.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// Kinds of raw code.
#define QN_CODE_UNUSED (0)
#define QN_CODE_RESERVED (1)
#define QN_CODE_BYTECODE (2)

// One compiled function until a function object is made from it.  The two
// leading zero bytes tell it apart from an object, whose first word is a
// type pointer.
struct qn_raw_code_t {
    uint8_t indicator[2];
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    qn_raw_code_t **children;
    // The length of fun_data and of the child table, for tools that walk
    // or save the code.
    size_t fun_data_len;
    size_t n_children;
};
static_assert(sizeof(qn_raw_code_t) == 20);

// A new raw code in the reserved state.
qn_raw_code_t *qn_raw_code_new();

// Fills a reserved raw code with a function's data and child table; the
// generator and async flags come from the scope flags.
void qn_raw_code_set_bytecode(qn_raw_code_t *rc, const uint8_t *fun_data, size_t fun_data_len,
                              qn_raw_code_t **children, size_t n_children, unsigned scope_flags);

// The constants every function of a module shares: interned names by
// index (entry 0 is the source file) and constant objects by index.
struct qn_module_constants_t {
    const uint16_t *qstr_table;
    qn_obj_t *obj_table;
};

// A module object (header and globals) followed by its constants.
struct qn_module_context_t {
    struct {
        qn_obj_base_t base;
        qn_obj_dict_t *globals;
    } module;
    qn_module_constants_t constants;
};
