// Scopes of a module being compiled and the identifiers each one uses.
//
// Every module, class body, function, lambda, comprehension and generator
// expression is a scope.  The code generator's scope pass records each name
// a scope loads, stores or declares; the close-over check and the local
// numbering then decide for every name whether it lives in a local slot, a
// cell, an outer function's cell or the globals.
#pragma once

#include "py/obj.h"
#include "py/parse.h"

struct qn_raw_code_t;

typedef enum {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

static inline bool scope_kind_is_function_like(int kind) {
    return kind >= SCOPE_LAMBDA;
}
static inline bool scope_kind_is_comprehension(int kind) {
    return kind >= SCOPE_LIST_COMP && kind <= SCOPE_GEN_EXPR;
}

// Scope flags; bits 0-4 are stored in the bytecode prelude.
#define QN_SCOPE_FLAG_GENERATOR (0x01)
#define QN_SCOPE_FLAG_VARKEYWORDS (0x02)
#define QN_SCOPE_FLAG_VARARGS (0x04)
#define QN_SCOPE_FLAG_DEFKWARGS (0x08)
#define QN_SCOPE_FLAG_ASYNC (0x10)

// Emit options a decorator can select.
#define QN_EMIT_OPT_NONE (0)
#define QN_EMIT_OPT_BYTECODE (1)

typedef enum {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,          // read but never assigned here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // assigned at module or class level
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,          // declared global
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,                     // a local that an inner scope captures
    ID_INFO_KIND_FREE = 6,                     // captured from an outer scope
} id_info_kind_t;

#define ID_FLAG_IS_PARAM (0x01)
#define ID_FLAG_IS_STAR_PARAM (0x02)
#define ID_FLAG_IS_DBL_STAR_PARAM (0x04)

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

struct scope_t {
    uint8_t kind;
    scope_t *parent;
    scope_t *next;
    qn_parse_node_t pn;  // the node that defines the scope
    qn_raw_code_t *raw_code;
    qstr simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// The most identifiers one scope can hold: slot numbers and counts are
// 16-bit fields.
#define QN_SCOPE_MAX_IDS (0xffff)

// A new scope of the given kind for the node pn, with its raw code reserved.
scope_t *scope_new(scope_kind_t kind, qn_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);

// The identifier record of qst, added with the given kind when the scope
// does not have it yet (*added says which happened).  Null when the scope
// already holds QN_SCOPE_MAX_IDS identifiers.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added);
id_info_t *scope_find(scope_t *scope, qstr qst);
// The identifier in the module scope at the root of scope's chain, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);

// Decides whether an implicit global of scope really names a variable of
// an enclosing function, and if so makes it free here and a cell there.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);

// Numbers the local slots of a scope after its scope pass (see scope.cpp).
// Returns false when a slot number does not fit its 16-bit field.
bool scope_compute_locals(scope_t *scope);
