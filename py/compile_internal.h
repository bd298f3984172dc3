// The code generator's private interface, shared by its two halves:
// compile.cpp (scopes, names, functions and classes, statements, the rule
// table and the passes) and compile_expr.cpp (conditions, assignment
// targets, expressions, calls, displays and comprehensions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/compile.h"
#include "py/scope.h"

// The code generator's own names, shared by its two files and by nothing
// else.
namespace qn_codegen {

typedef qn_parse_node_t pn_t;
typedef qn_parse_node_struct_t pns_t;

// No loop encloses the code.
#define NO_LOOP_LABEL (0xffff)

struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    uint8_t have_star;
    qn_obj_t compile_error;
    size_t compile_error_line;
    // The line of the innermost structured node being compiled, for errors
    // found at a leaf, which has no line of its own.
    size_t cur_source_line;
    unsigned next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    qn_emit_t *emit;
    qn_emit_common_t emit_common;
    qstr source_file;
};

#define EMIT(fun) (qn_emit_bc_##fun(comp->emit))
#define EMIT_ARG(fun, ...) (qn_emit_bc_##fun(comp->emit, __VA_ARGS__))

// Node helpers.

static inline pns_t *as_struct(pn_t pn) {
    return qn_parse_node_struct(pn);
}
static inline size_t num_nodes(const pns_t *pns) {
    return qn_parse_node_struct_num_nodes(pns);
}
static inline unsigned struct_kind(const pns_t *pns) {
    return qn_parse_node_struct_kind(pns);
}
static inline bool is_kind(pn_t pn, unsigned rule) {
    return qn_parse_node_is_struct_kind(pn, rule);
}
static inline qstr id_qstr(pn_t pn) {
    return (qstr)qn_parse_node_leaf_arg(pn);
}
static inline bool is_token(pn_t pn, qn_token_kind_t kind) {
    return qn_parse_node_is_token_kind(pn, kind);
}

// A scope is kept in the extra null child of its defining node.
static inline scope_t *scope_of(pn_t slot) {
    return (scope_t *)slot;
}

typedef enum { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE } assign_kind_t;

// compile.cpp: the walk, errors, labels, scopes and names.
void compile_node(compiler_t *comp, pn_t pn);
void compile_syntax_error(compiler_t *comp, pn_t pn, qn_rom_error_text_t msg);
unsigned comp_next_label(compiler_t *comp);
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pn_t pn, uint16_t emit_options);
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_generic_all_nodes(compiler_t *comp, pns_t *pns);
void compile_generic_tuple(compiler_t *comp, pns_t *pns);
void compile_display_items(compiler_t *comp, pn_t first, const pn_t *rest, size_t n_rest, qn_emit_build_t build_kind);
// Makes the function or closure of a new scope whose defaults are already
// on the stack.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults);
// Awaits the object on top of the stack.
void compile_await_top(compiler_t *comp);

// compile_expr.cpp: jumps to label when the truth of pn equals jump_if.
void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, unsigned label);
// Assignment targets.
void c_assign(compiler_t *comp, pn_t pn, assign_kind_t kind);
pn_t compile_atom_expr_head(compiler_t *comp, pns_t *pns);
bool is_comprehension(pns_t *pns);
// Calls: the arguments of a call of the object on the stack, and the call.
void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);
// The comprehension function's body from one for clause on.
void compile_comprehension_for(compiler_t *comp, pns_t *comp_for, pn_t element, scope_kind_t kind,
                               size_t for_depth);
// Compile functions of the expression rules, for the rule table.
void compile_namedexpr(compiler_t *comp, pns_t *pns);
void compile_test_if_expr(compiler_t *comp, pns_t *pns);
void compile_or_and_test(compiler_t *comp, pns_t *pns);
void compile_not_test_2(compiler_t *comp, pns_t *pns);
void compile_comparison(compiler_t *comp, pns_t *pns);
void compile_star_expr(compiler_t *comp, pns_t *pns);
void compile_binary_op_list(compiler_t *comp, pns_t *pns);
void compile_operator_list(compiler_t *comp, pns_t *pns);
void compile_factor_2(compiler_t *comp, pns_t *pns);
void compile_power(compiler_t *comp, pns_t *pns);
void compile_trailer_paren(compiler_t *comp, pns_t *pns);
void compile_trailer_bracket(compiler_t *comp, pns_t *pns);
void compile_trailer_period(compiler_t *comp, pns_t *pns);
void compile_atom_expr_normal(compiler_t *comp, pns_t *pns);
void compile_atom_expr_await(compiler_t *comp, pns_t *pns);
void compile_atom_paren(compiler_t *comp, pns_t *pns);
void compile_atom_bracket(compiler_t *comp, pns_t *pns);
void compile_atom_brace(compiler_t *comp, pns_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns);
void compile_subscript(compiler_t *comp, pns_t *pns);
void compile_yield_expr(compiler_t *comp, pns_t *pns);
void compile_const_object(compiler_t *comp, pns_t *pns);

}  // namespace qn_codegen
