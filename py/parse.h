// The parser: the token stream of one lexer to a parse tree.
//
// A parse node is one machine word:
//   0                 the null node (an absent optional element)
//   ...xxx1           small-integer leaf, value in bits 31..1
//   ...0010           identifier leaf, qstr in bits 31..4
//   ...0110           string leaf, qstr of the contents in bits 31..4
//   ...1010           token leaf, token kind in bits 31..4
//   ...xx00, not 0    pointer to a structured node
// A structured node of RULE_const_object holds one object word instead of
// a child: a constant no leaf can hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t qn_parse_node_t;

#define QN_PARSE_NODE_NULL ((qn_parse_node_t)0)
#define QN_PARSE_NODE_SMALL_INT (0x1)
#define QN_PARSE_NODE_ID (0x02)
#define QN_PARSE_NODE_STRING (0x06)
#define QN_PARSE_NODE_TOKEN (0x0a)

struct qn_parse_node_struct_t {
    uint32_t source_line;
    // Rule id in bits 0..7, number of children in bits 8..31.
    uint32_t kind_num_nodes;
    qn_parse_node_t nodes[];
};
static_assert(sizeof(qn_parse_node_struct_t) == 8);

static inline bool qn_parse_node_is_null(qn_parse_node_t pn) { return pn == QN_PARSE_NODE_NULL; }
static inline bool qn_parse_node_is_small_int(qn_parse_node_t pn) { return (pn & 1) != 0; }
static inline bool qn_parse_node_is_id(qn_parse_node_t pn) { return (pn & 0x0f) == QN_PARSE_NODE_ID; }
static inline bool qn_parse_node_is_string(qn_parse_node_t pn) { return (pn & 0x0f) == QN_PARSE_NODE_STRING; }
static inline bool qn_parse_node_is_token(qn_parse_node_t pn) { return (pn & 0x0f) == QN_PARSE_NODE_TOKEN; }
static inline bool qn_parse_node_is_token_kind(qn_parse_node_t pn, qn_token_kind_t k) {
    return pn == (((qn_parse_node_t)k << 4) | QN_PARSE_NODE_TOKEN);
}
static inline bool qn_parse_node_is_leaf(qn_parse_node_t pn) { return (pn & 3) != 0; }
static inline bool qn_parse_node_is_struct(qn_parse_node_t pn) { return pn != QN_PARSE_NODE_NULL && (pn & 3) == 0; }

// The kind of a leaf: QN_PARSE_NODE_SMALL_INT, _ID, _STRING or _TOKEN.
static inline uintptr_t qn_parse_node_leaf_kind(qn_parse_node_t pn) {
    return (pn & 1) ? QN_PARSE_NODE_SMALL_INT : (pn & 0x0f);
}
// The qstr or token kind of an identifier, string or token leaf.
static inline uintptr_t qn_parse_node_leaf_arg(qn_parse_node_t pn) { return pn >> 4; }
static inline qn_int_t qn_parse_node_leaf_small_int(qn_parse_node_t pn) { return (qn_int_t)pn >> 1; }
static inline qn_parse_node_t qn_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return (arg << 4) | kind;
}
static inline qn_parse_node_t qn_parse_node_new_small_int(qn_int_t value) {
    return ((qn_uint_t)value << 1) | 1;
}

static inline qn_parse_node_struct_t *qn_parse_node_struct(qn_parse_node_t pn) {
    return (qn_parse_node_struct_t *)pn;
}
static inline unsigned qn_parse_node_struct_kind(const qn_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
static inline size_t qn_parse_node_struct_num_nodes(const qn_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
static inline bool qn_parse_node_is_struct_kind(qn_parse_node_t pn, unsigned rule_id) {
    return qn_parse_node_is_struct(pn) && qn_parse_node_struct_kind(qn_parse_node_struct(pn)) == rule_id;
}

// If pn is null, no nodes; if it is a structured node of rule_id, its
// children; otherwise pn itself as a list of one.
size_t qn_parse_node_extract_list(qn_parse_node_t *pn, unsigned rule_id, qn_parse_node_t **nodes);

// A constant is a small-integer or string leaf, a token leaf of `...`,
// None, True or False, a const_object node, or `()`.
bool qn_parse_node_is_const(qn_parse_node_t pn);
bool qn_parse_node_is_const_false(qn_parse_node_t pn);
bool qn_parse_node_is_const_true(qn_parse_node_t pn);
// True, with the number, for a small-integer leaf or a const_object node
// holding an int or a float.
bool qn_parse_node_get_number_maybe(qn_parse_node_t pn, qn_obj_t *obj);
// The object of a constant node.
qn_obj_t qn_parse_node_convert_to_obj(qn_parse_node_t pn);

// Nodes are carved from chunks that are freed together.  A chunk being
// filled counts its used bytes; a retired chunk links to the next one.
struct qn_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        qn_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

struct qn_parse_tree_t {
    qn_parse_node_t root;
    qn_parse_chunk_t *chunk;
};

typedef enum {
    QN_PARSE_SINGLE_INPUT = 0,
    QN_PARSE_FILE_INPUT = 1,
    QN_PARSE_EVAL_INPUT = 2,
} qn_parse_input_kind_t;

// Consumes the lexer: it is freed when parsing ends, normally or by a raise.
// Raises SyntaxError or IndentationError (with the source name and line in
// the traceback) for bad input and MemoryError when the heap runs out.
qn_parse_tree_t qn_parse(qn_lexer_t *lex, qn_parse_input_kind_t input_kind);
void qn_parse_tree_clear(qn_parse_tree_t *tree);

// The value of an attribute of the errno module, for compile-time folding;
// false when the module has no such number.
bool qn_errno_constant_lookup(qstr name, qn_int_t *value);
