// The code generator.
//
// Every scope is compiled by walking its part of the parse tree once per
// pass with the same functions: the scope pass collects identifiers (the
// emitter writes nothing), the stack-size and code-size passes measure, and
// the emit pass writes.  A compile function must therefore take the same
// path, allocate the same labels and reach the same names in every pass;
// only what it records in the scope pass may differ.
//
// Stack discipline: every statement leaves the value stack as it found it.
// Where control reaches a label with a depth other than the one the linear
// walk arrives with (after a jump or at a handler), the depth is adjusted
// explicitly next to the label.
//
// This file holds the walk, scopes and names, functions and classes, the
// statements, the rule table and the passes; compile_expr.cpp holds the
// conditions, assignment targets and expressions.
#include "py/compile.h"

#include <cstring>

#include "py/compile_internal.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/scope.h"

namespace qn_codegen {

// Errors.

static void compile_error_at(compiler_t *comp, pn_t pn, const qn_obj_type_t *type, qn_rom_error_text_t msg) {
    // The first error wins. The walk may go on for a while after an error, and whatever it reports
    // then could be a mere consequence of the first one, so later reports are dropped.
    if (comp->compile_error != QN_OBJ_NULL) {
        return;
    }
    comp->compile_error = qn_obj_new_exception_msg(type, msg);
    // The line defaults to that of the construct being compiled, which compile_node keeps in
    // cur_source_line. A struct node with a line of its own is more exact and takes over; a leaf
    // such as an identifier, or a null node, leaves the default.
    comp->compile_error_line = comp->cur_source_line;
    if (qn_parse_node_is_struct(pn) && as_struct(pn)->source_line != 0) {
        comp->compile_error_line = as_struct(pn)->source_line;
    }
}

// Only records the error and returns, so a caller must leave its construct by itself. The pass
// loops in qn_compile_raw_code test compile_error after each scope or pass and raise it once they
// have stopped.
void compile_syntax_error(compiler_t *comp, pn_t pn, qn_rom_error_text_t msg) {
    compile_error_at(comp, pn, &qn_type_SyntaxError, msg);
}

// Hands out label numbers in order of request, starting from 0 in each pass of each scope. A label
// has the same number in every pass only because the walk asks for the same labels in the same
// order, so no request may depend on the pass.
unsigned comp_next_label(compiler_t *comp) {
    // Label numbers must stay clear of the for-loop bit of break labels.
    if (comp->next_label >= QN_EMIT_MAX_LABELS) {
        if (comp->compile_error == QN_OBJ_NULL) {
            comp->compile_error = qn_obj_new_exception_msg(&qn_type_SyntaxError, QN_ERROR_TEXT("function too long"));
        }
        return 0;
    }
    return comp->next_label++;
}

// Opens an exception block and records the deepest nesting in the scope. exc_stack_size is cleared
// only at the scope pass, so the later passes just reach the same maximum again. For a try inside
// a with, the level goes 0, 1, 2 and the size becomes 2.
static void increase_except_level(compiler_t *comp, unsigned label, qn_emit_setup_block_t kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Changes the count only; the instruction that pops the block at run time is emitted by the
// caller. The count must drop at the point from which a break or continue should no longer unwind
// that block.
static void decrease_except_level(compiler_t *comp) {
    comp->cur_except_level--;
}

// Scopes.

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pn_t pn, uint16_t emit_options) {
    // The new scope's parent is the scope being compiled, null for the module because the compiler
    // state starts zeroed. Appending at the tail matters: the scope-pass loop walks this list
    // while it grows, so an enclosing scope finishes its scope pass before any scope nested in it
    // begins.
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope_t **tail = &comp->scope_head;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = scope;
    return scope;
}

// Names.

typedef enum { ID_LOAD, ID_STORE, ID_DELETE } id_op_t;

// Works in two modes. The scope pass only decides what kind of name this is; the later passes look
// the kind up and pick the instruction. Since the kind is settled for the whole scope first,
// `print(x); x = 1` in a function uses the local slot for the load too, although the load comes
// before the store.
static void compile_id_op(compiler_t *comp, qstr qst, id_op_t op) {
    scope_t *scope = comp->scope_cur;
    if (comp->pass == QN_PASS_SCOPE) {
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
        if (id == nullptr) {
            compile_syntax_error(comp, QN_PARSE_NODE_NULL, QN_ERROR_TEXT("too many names in one scope"));
            return;
        }
        // A store or delete turns a name known only from loads into a local of a function-like
        // scope, or into an assigned global elsewhere. Other kinds stay as they are, so a name
        // declared global or nonlocal keeps that meaning when it is assigned.
        if (op != ID_LOAD && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = scope_kind_is_function_like(scope->kind) ? ID_INFO_KIND_LOCAL
                                                                : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
        }
        return;
    }
    id_info_t *id = scope_find(scope, qst);
    // A name the scope pass did not see is a global; so is a class body's
    // own __class__ unless an inner scope made it a cell, because it has no
    // slot there.
    int kind = scope_kind_is_function_like(scope->kind) ? ID_INFO_KIND_GLOBAL_EXPLICIT : ID_INFO_KIND_GLOBAL_IMPLICIT;
    if (id != nullptr && !(scope->kind == SCOPE_CLASS && qst == QN_QSTR___class__ && id->kind == ID_INFO_KIND_LOCAL)) {
        kind = id->kind;
    }
    switch (kind) {
        case ID_INFO_KIND_LOCAL:
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE: {
            // A plain local lives directly in its slot. For a cell or free name the slot holds a
            // cell object, and the deref form goes through it to the value shared with other
            // scopes.
            qn_emit_local_kind_t local_kind = kind == ID_INFO_KIND_LOCAL ? QN_EMIT_IDOP_LOCAL_FAST : QN_EMIT_IDOP_LOCAL_DEREF;
            if (op == ID_LOAD) {
                EMIT_ARG(load_local, qst, id->local_num, local_kind);
            } else if (op == ID_STORE) {
                EMIT_ARG(store_local, qst, id->local_num, local_kind);
            } else {
                EMIT_ARG(delete_local, qst, id->local_num, local_kind);
            }
            break;
        }
        default: {
            // Explicit globals use the GLOBAL form and the implicit kinds the NAME form. In a
            // function-like scope an unseen name counts as explicit, as the default above shows.
            qn_emit_global_kind_t global_kind =
                kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? QN_EMIT_IDOP_GLOBAL_GLOBAL : QN_EMIT_IDOP_GLOBAL_NAME;
            if (op == ID_LOAD) {
                EMIT_ARG(load_global, qst, global_kind);
            } else if (op == ID_STORE) {
                EMIT_ARG(store_global, qst, global_kind);
            } else {
                EMIT_ARG(delete_global, qst, global_kind);
            }
            break;
        }
    }
}

void compile_load_id(compiler_t *comp, qstr qst) {
    compile_id_op(comp, qst, ID_LOAD);
}

void compile_store_id(compiler_t *comp, qstr qst) {
    compile_id_op(comp, qst, ID_STORE);
}

static void compile_delete_id(compiler_t *comp, qstr qst) {
    compile_id_op(comp, qst, ID_DELETE);
}

// Loads the cell object itself (not its contents) of a cell or free name.
static void compile_load_cell(compiler_t *comp, const id_info_t *id) {
    // The slot is read in the fast form on purpose: the deref form used by compile_id_op would
    // fetch the value inside the cell, while a closure needs the cell itself.
    EMIT_ARG(load_local, id->qst, id->local_num, QN_EMIT_IDOP_LOCAL_FAST);
}

// Expressions that are lists of nodes.

void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    for (size_t i = 0; i < num_nodes(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
    }
}

// A display whose items may be starred, given as its first item and the
// rest: the items before the first star make the collection, and each item
// after it is added to it in order (a starred one by its items).  A tuple is
// built as a list and turned into a tuple at the end.
void compile_display_items(compiler_t *comp, pn_t first, const pn_t *rest, size_t n_rest, qn_emit_build_t build_kind) {
    // n counts the first item too, so item i is `first` for i == 0 and rest[i - 1] otherwise. With
    // n_rest == 0 the rest pointer is not read.
    size_t n = n_rest + 1;
    size_t first_star = 0;
    while (first_star < n) {
        pn_t item = first_star == 0 ? first : rest[first_star - 1];
        if (is_kind(item, RULE_star_expr)) {
            break;
        }
        compile_node(comp, item);
        ++first_star;
    }
    // Without a star all the items are on the stack and one build instruction takes them.
    if (first_star == n) {
        EMIT_ARG(build, n, build_kind);
        return;
    }
    // For `(a, *b, c)` first_star is 1: a is pushed and built into a one-item list, b's items
    // extend it, c is appended, and list_to_tuple finishes. For `{*a}` first_star is 0, so an
    // empty set is built and then extended. Evaluation stays strictly left to right.
    int comp_kind = build_kind == QN_EMIT_BUILD_SET ? QN_BC_COMP_SET : QN_BC_COMP_LIST;
    EMIT_ARG(build, first_star, build_kind == QN_EMIT_BUILD_SET ? QN_EMIT_BUILD_SET : QN_EMIT_BUILD_LIST);
    for (size_t i = first_star; i < n; ++i) {
        pn_t item = i == 0 ? first : rest[i - 1];
        if (is_kind(item, RULE_star_expr)) {
            compile_node(comp, as_struct(item)->nodes[0]);
            EMIT_ARG(extend_comp, comp_kind, 1);
        } else {
            compile_node(comp, item);
            EMIT_ARG(store_comp, comp_kind, 1);
        }
    }
    if (build_kind == QN_EMIT_BUILD_TUPLE) {
        EMIT(list_to_tuple);
    }
}

// Also the handler for subscript lists and test lists. A node without children gives the empty
// tuple and has to be caught first, because compile_display_items reads a first item.
void compile_generic_tuple(compiler_t *comp, pns_t *pns) {
    if (num_nodes(pns) == 0) {
        EMIT_ARG(build, 0, QN_EMIT_BUILD_TUPLE);
        return;
    }
    compile_display_items(comp, pns->nodes[0], pns->nodes + 1, num_nodes(pns) - 1, QN_EMIT_BUILD_TUPLE);
}

// Function and class making.

// Pushes the cells the new scope closes over and emits the make
// instruction; defaults (if any) are already on the stack.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    // In the scope pass the kinds of the names are not final, so no cells are counted and the
    // plain make_function form is taken; the emitter writes nothing then anyway. The module scope
    // is skipped because its names are globals, not cells.
    size_t n_closed = 0;
    if (comp->pass != QN_PASS_SCOPE && comp->scope_cur->kind != SCOPE_MODULE) {
        scope_t *cur = comp->scope_cur;
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // A name is passed on only if it is a cell or free here and free in the inner scope.
            // The make instruction gets just a count, and the cells are pushed in the order of
            // this scope's id_info, so the inner scope has to number its free names in the same
            // order.
            const id_info_t *inner = scope_find(this_scope, id->qst);
            if (inner != nullptr && inner->kind == ID_INFO_KIND_FREE) {
                compile_load_cell(comp, id);
                ++n_closed;
            }
        }
    }
    if (n_closed > 0) {
        EMIT_ARG(make_closure, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter, in the defining scope: evaluates its default.
static void compile_param_default(compiler_t *comp, pn_t pn, unsigned name_rule, unsigned star_rule) {
    // Called for the parameters from left to right, with have_star, num_default_params and
    // num_dict_params in the compiler state carrying the position from one call to the next. The
    // rule numbers are arguments because def and lambda have separate parameter rules.
    pn_t pn_default = QN_PARSE_NODE_NULL;
    qstr name = 0;
    if (qn_parse_node_is_id(pn)) {
        name = id_qstr(pn);
    } else if (is_kind(pn, name_rule)) {
        pns_t *pns = as_struct(pn);
        name = id_qstr(pns->nodes[0]);
        // A typed parameter has (name, annotation, default), a plain one
        // (name, default).
        pn_default = pns->nodes[num_nodes(pns) - 1];
    } else if (is_kind(pn, star_rule)) {
        // From here on parameters are keyword-only, so their defaults go to the dict and not to
        // the positional tuple. Both a bare * and *args count.
        comp->have_star = true;
        return;
    } else {
        // The ** parameter.
        return;
    }
    if (qn_parse_node_is_null(pn_default)) {
        // After the star a parameter without a default may follow one that has it: `def f(a=1, *,
        // b)` is accepted and `def f(a=1, b)` is not.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        // For `def f(a, b=1, *, c=2)` the 1 is already on the stack, so it is packed into a tuple,
        // an empty dict is built, and 2 is stored under "c". For `def f(*, c=2)` there is no
        // positional default, and a null fills the tuple's place so that the dict still comes
        // second.
        if (comp->num_dict_params == 0) {
            // The positional defaults so far become the tuple, then the
            // keyword-only defaults fill a dict.
            if (comp->num_default_params > 0) {
                EMIT_ARG(build, comp->num_default_params, QN_EMIT_BUILD_TUPLE);
            } else {
                EMIT(load_null);
            }
            EMIT_ARG(build, 0, QN_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_default);
        EMIT_ARG(load_const_str, name);
        EMIT(store_map);
        comp->num_dict_params++;
    } else {
        compile_node(comp, pn_default);
        comp->num_default_params++;
    }
}

// Evaluates the defaults of a def or lambda and makes the function.
static void compile_function_defaults_and_make(compiler_t *comp, scope_t *scope, pn_t pn_params, unsigned list_rule,
                                               unsigned name_rule, unsigned star_rule) {
    // A default may itself hold a lambda with defaults, which would overwrite these three counters
    // in the middle of the count. They are saved here and restored once the function is made.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    pn_t *params;
    size_t n = qn_parse_node_extract_list(&pn_params, list_rule, &params);
    for (size_t i = 0; i < n; ++i) {
        compile_param_default(comp, params[i], name_rule, star_rule);
    }
    // With positional defaults only, the tuple has not been built yet, and a null takes the place
    // of the keyword dict. With no defaults at all nothing is pushed, and the zero counts tell the
    // make instruction so.
    if (comp->num_dict_params == 0 && comp->num_default_params > 0) {
        EMIT_ARG(build, comp->num_default_params, QN_EMIT_BUILD_TUPLE);
        EMIT(load_null);
    }
    // The new scope's own passes run later and do not see the defaults, so the facts about them
    // are noted here, in the defining scope's scope pass.
    if (comp->pass == QN_PASS_SCOPE) {
        scope->num_def_pos_args = comp->num_default_params;
        if (comp->num_dict_params > 0) {
            scope->scope_flags |= QN_SCOPE_FLAG_DEFKWARGS;
        }
    }
    close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// Makes the function of a def node and returns its name; the caller binds it.
static qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options, bool is_async) {
    // Node 0 is the name, 1 the parameters, 3 the body, and 4 a slot for the scope. The scope pass
    // creates the scope and stores its pointer in slot 4, and the later passes read it back from
    // there. Creating one in another pass would append it to the list a second time.
    qstr name = id_qstr(pns->nodes[0]);
    if (comp->pass == QN_PASS_SCOPE) {
        scope_t *scope = scope_new_and_link(comp, SCOPE_FUNCTION, (pn_t)pns, emit_options);
        scope->simple_name = name;
        if (is_async) {
            // An async function always is a generator, even with no await in it. The ASYNC flag is
            // what compile_async_stmt checks before it accepts `async for` and `async with`.
            scope->scope_flags |= QN_SCOPE_FLAG_GENERATOR | QN_SCOPE_FLAG_ASYNC;
        }
        pns->nodes[4] = (pn_t)scope;
    }
    scope_t *scope = scope_of(pns->nodes[4]);
    compile_function_defaults_and_make(comp, scope, pns->nodes[1], RULE_typedargslist, RULE_typedargslist_name,
        RULE_typedargslist_star);
    return name;
}

static void compile_funcdef(compiler_t *comp, pns_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, QN_EMIT_OPT_NONE, false);
    compile_store_id(comp, name);
}

// Node 0 holds the parameters, 1 the body expression and 2 the scope, filled in during the scope
// pass as for a def. The function object stays on the stack as the value of the expression.
static void compile_lambdef(compiler_t *comp, pns_t *pns) {
    if (comp->pass == QN_PASS_SCOPE) {
        scope_t *scope = scope_new_and_link(comp, SCOPE_LAMBDA, (pn_t)pns, QN_EMIT_OPT_NONE);
        pns->nodes[2] = (pn_t)scope;
    }
    compile_function_defaults_and_make(comp, scope_of(pns->nodes[2]), pns->nodes[0], RULE_varargslist,
        RULE_varargslist_name, RULE_varargslist_star);
}


// Makes the class of a classdef node and returns its name.
static qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    // Emits the call that makes the class: the builder, the class body as a function, the name as
    // a string, then the bases and keywords. The 2 passed on below counts the body function and
    // the name, so `class A(B)` calls the builder with body, "A" and B. Node 2 is the body and
    // node 3 the scope slot.
    qstr name = id_qstr(pns->nodes[0]);
    if (comp->pass == QN_PASS_SCOPE) {
        scope_t *scope = scope_new_and_link(comp, SCOPE_CLASS, (pn_t)pns, emit_options);
        scope->simple_name = name;
        pns->nodes[3] = (pn_t)scope;
    }
    EMIT(load_build_class);
    close_over_variables_etc(comp, scope_of(pns->nodes[3]), 0, 0);
    EMIT_ARG(load_const_str, name);
    pn_t args = pns->nodes[1];
    if (is_kind(args, RULE_classdef_2)) {
        // `class A():` has an empty argument list.
        args = as_struct(args)->nodes[0];
    }
    compile_trailer_paren_helper(comp, args, false, 2);
    return name;
}

static void compile_classdef(compiler_t *comp, pns_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, QN_EMIT_OPT_NONE);
    compile_store_id(comp, name);
}

// Decorators are dotted names with an optional call; `quarn.bytecode`
// is built in and generates no call.
static bool compile_builtin_decorator(compiler_t *comp, pns_t *decorator, uint16_t *emit_options) {
    // Returns true when the decorator was handled here, which includes the error case: any other
    // name starting with quarn, or a call on it, is reported and must not be compiled as a normal
    // decorator as well.
    pn_t *names;
    pn_t pn_name = decorator->nodes[0];
    size_t n = qn_parse_node_extract_list(&pn_name, RULE_dotted_name, &names);
    if (id_qstr(names[0]) != QN_QSTR_quarn) {
        return false;
    }
    if (n == 2 && id_qstr(names[1]) == QN_QSTR_bytecode && qn_parse_node_is_null(decorator->nodes[1])) {
        *emit_options = QN_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, (pn_t)decorator, QN_ERROR_TEXT("invalid quarn decorator"));
    }
    return true;
}

// The decorator expressions are pushed from top to bottom, then the function or class, and the
// calls then apply the nearest one first. For d1 above d2 the stack is d1, d2, f; one call leaves
// d1, d2(f), and the next leaves d1(d2(f)). Only that result is bound to the name.
static void compile_decorated(compiler_t *comp, pns_t *pns) {
    pn_t *decorators;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], RULE_decorators, &decorators);
    uint16_t emit_options = QN_EMIT_OPT_NONE;
    size_t n_builtin = 0;
    // A built-in decorator only sets the emit options and pushes nothing, so it is counted apart
    // and left out of the number of calls below.
    for (size_t i = 0; i < n; ++i) {
        pns_t *decorator = as_struct(decorators[i]);
        if (compile_builtin_decorator(comp, decorator, &emit_options)) {
            ++n_builtin;
            continue;
        }
        pn_t *names;
        pn_t pn_name = decorator->nodes[0];
        size_t n_names = qn_parse_node_extract_list(&pn_name, RULE_dotted_name, &names);
        compile_load_id(comp, id_qstr(names[0]));
        for (size_t j = 1; j < n_names; ++j) {
            EMIT_ARG(attr, id_qstr(names[j]), QN_EMIT_ATTR_LOAD);
        }
        // An argument list compiles to a call of the name just loaded, and its result is then the
        // decorator.
        if (!qn_parse_node_is_null(decorator->nodes[1])) {
            compile_node(comp, decorator->nodes[1]);
        }
    }
    pn_t body = pns->nodes[1];
    qstr name;
    if (is_kind(body, RULE_funcdef)) {
        name = compile_funcdef_helper(comp, as_struct(body), emit_options, false);
    } else if (is_kind(body, RULE_classdef)) {
        name = compile_classdef_helper(comp, as_struct(body), emit_options);
    } else {
        // async def.
        name = compile_funcdef_helper(comp, as_struct(as_struct(body)->nodes[0]), emit_options, true);
    }
    for (size_t i = 0; i < n - n_builtin; ++i) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

// Statements.

// Only a single name, attribute or subscript may be annotated, in
// parentheses or not.
static bool check_annotation_target(compiler_t *comp, pn_t lhs) {
    // Peels the parentheses off a single target, so `(x): int` is checked as x. It stops at `()`
    // and at parentheses holding a list or comprehension, which then get the tuple message below.
    pn_t pn = lhs;
    while (is_kind(pn, RULE_atom_paren) && !qn_parse_node_is_null(as_struct(pn)->nodes[0])
           && !is_kind(as_struct(pn)->nodes[0], RULE_testlist_comp)) {
        pn = as_struct(pn)->nodes[0];
    }
    if (qn_parse_node_is_id(pn)) {
        return true;
    }
    if (is_kind(pn, RULE_atom_expr_normal)) {
        // What counts is the last trailer: `a.b[0]` ends in a subscript and is accepted, while
        // `a.b()` ends in a call and falls through to the error.
        pn_t last = as_struct(pn)->nodes[1];
        if (is_kind(last, RULE_atom_expr_trailers)) {
            pns_t *list = as_struct(last);
            last = list->nodes[num_nodes(list) - 1];
        }
        if (is_kind(last, RULE_trailer_bracket) || is_kind(last, RULE_trailer_period)) {
            return true;
        }
    }
    if (is_kind(pn, RULE_testlist_star_expr) || is_kind(pn, RULE_atom_paren)) {
        compile_syntax_error(comp, lhs, QN_ERROR_TEXT("only single target (not tuple) can be annotated"));
    } else if (is_kind(pn, RULE_atom_bracket)) {
        compile_syntax_error(comp, lhs, QN_ERROR_TEXT("only single target (not list) can be annotated"));
    } else {
        compile_syntax_error(comp, lhs, QN_ERROR_TEXT("illegal target for annotation"));
    }
    return false;
}

// Walks a target of any nesting and deletes its names, attributes and items from left to right. A
// case that breaks out of the switch ends in the error at the bottom. The stack check is needed
// because the function calls itself for nested lists.
static void c_del_stmt(compiler_t *comp, pn_t pn) {
    qn_cstack_check();
    if (qn_parse_node_is_id(pn)) {
        compile_delete_id(comp, id_qstr(pn));
        return;
    }
    if (qn_parse_node_is_struct(pn)) {
        pns_t *pns = as_struct(pn);
        switch (struct_kind(pns)) {
            case RULE_atom_expr_normal: {
                // The head is everything up to the last trailer, left on the stack as one object.
                // For `del a.b[c]` that is a.b; c is then pushed and the item deleted. A call as
                // the last trailer, as in `del f()`, is no target and leads to the error.
                pn_t last = compile_atom_expr_head(comp, pns);
                if (is_kind(last, RULE_trailer_bracket)) {
                    compile_node(comp, as_struct(last)->nodes[0]);
                    EMIT_ARG(subscr, QN_EMIT_ATTR_DELETE);
                    return;
                }
                if (is_kind(last, RULE_trailer_period)) {
                    EMIT_ARG(attr, id_qstr(as_struct(last)->nodes[0]), QN_EMIT_ATTR_DELETE);
                    return;
                }
                break;
            }
            case RULE_exprlist:
            case RULE_testlist_star_expr:
            case RULE_testlist:
                for (size_t i = 0; i < num_nodes(pns); ++i) {
                    c_del_stmt(comp, pns->nodes[i]);
                }
                return;
            case RULE_atom_paren:
            case RULE_atom_bracket: {
                pn_t inner = pns->nodes[0];
                // `del ()` and `del []` have nothing to delete and are accepted.
                if (qn_parse_node_is_null(inner)) {
                    return;
                }
                if (is_kind(inner, RULE_testlist_comp)) {
                    pns_t *items = as_struct(inner);
                    // A comprehension has the same node kind as a list of items and must be told
                    // apart before its children are taken for targets.
                    if (is_comprehension(items)) {
                        break;
                    }
                    for (size_t i = 0; i < num_nodes(items); ++i) {
                        c_del_stmt(comp, items->nodes[i]);
                    }
                    return;
                }
                c_del_stmt(comp, inner);
                return;
            }
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, QN_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, pns_t *pns) {
    c_del_stmt(comp, pns->nodes[0]);
}

// The level difference is the number of exception blocks opened since the loop began. A break
// inside one try inside the loop gives 1, so that block is unwound, and its finally run, before
// the jump. Blocks around the whole loop are not counted.
static void compile_break_cont_stmt(compiler_t *comp, pns_t *pns) {
    if (comp->break_label == NO_LOOP_LABEL) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    unsigned label = struct_kind(pns) == RULE_break_stmt ? comp->break_label : comp->continue_label;
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

// A class body is not function-like, so a return in it is refused just as at module level. A bare
// return yields None.
static void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    if (!scope_kind_is_function_like(comp->scope_cur->kind)) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (qn_parse_node_is_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

// The yield expression leaves the value sent in on the stack; as a statement nobody uses it, so it
// is dropped.
static void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

// The operand of raise_varargs says how many values were pushed: 0 for a bare raise, which
// re-raises, 1 for `raise e` and 2 for `raise e from c`, with e pushed first.
static void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    pn_t arg = pns->nodes[0];
    if (qn_parse_node_is_null(arg)) {
        EMIT_ARG(raise_varargs, 0);
    } else if (is_kind(arg, RULE_raise_stmt_arg)) {
        compile_node(comp, as_struct(arg)->nodes[0]);
        compile_node(comp, as_struct(arg)->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(raise_varargs, 1);
    }
}

// The qstr of a dotted name (an identifier or a dotted_name node); the
// first name's qstr goes to *first.
static qstr dotted_name_qstr(pn_t pn, qstr *first) {
    // A single name needs no copy and is returned as it is. For several, the parts are joined with
    // dots in a temporary buffer and interned.
    pn_t *names;
    size_t n = qn_parse_node_extract_list(&pn, RULE_dotted_name, &names);
    *first = id_qstr(names[0]);
    if (n == 1) {
        return *first;
    }
    // One byte for each dot, then the parts: `a.bc` takes 1 + 1 + 2 = 4 bytes. No terminator is
    // stored, since the length is passed along when the text is interned.
    size_t len = n - 1;
    for (size_t i = 0; i < n; ++i) {
        len += qstr_len(id_qstr(names[i]));
    }
    char *text = (char *)m_malloc_without_collect(len);
    char *p = text;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            *p++ = '.';
        }
        size_t part_len;
        const uint8_t *part = qstr_data(id_qstr(names[i]), &part_len);
        memcpy(p, part, part_len);
        p += part_len;
    }
    qstr qst = qstr_from_strn(text, len);
    m_free(text);
    return qst;
}

// Each item pushes a level of 0 and a fromlist of None, and the import replaces them with a
// module. With such a fromlist the default import returns the outermost package, so `import a.b`
// binds `a`, the first name.
static void compile_import_name(compiler_t *comp, pns_t *pns) {
    pn_t *items;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], RULE_dotted_as_names, &items);
    for (size_t i = 0; i < n; ++i) {
        pn_t pn_name = items[i];
        pn_t pn_as = QN_PARSE_NODE_NULL;
        if (is_kind(pn_name, RULE_dotted_as_name)) {
            pn_as = as_struct(pn_name)->nodes[1];
            pn_name = as_struct(pn_name)->nodes[0];
        }
        qstr first;
        qstr full = dotted_name_qstr(pn_name, &first);
        EMIT_ARG(load_const_small_int, 0);
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
        EMIT_ARG(import, full, QN_EMIT_IMPORT_NAME);
        if (qn_parse_node_is_null(pn_as)) {
            compile_store_id(comp, first);
        } else {
            // `import a.b.c as d` binds the innermost module.
            pn_t *names;
            size_t n_names = qn_parse_node_extract_list(&pn_name, RULE_dotted_name, &names);
            // The import left module a on the stack, so for `import a.b.c as d` the attributes b
            // and c are followed one after the other before the store.
            for (size_t j = 1; j < n_names; ++j) {
                EMIT_ARG(attr, id_qstr(names[j]), QN_EMIT_ATTR_LOAD);
            }
            compile_store_id(comp, id_qstr(pn_as));
        }
    }
}

// Node 0 is the source and node 1 the names. The source is a dotted name, leading periods alone,
// or an import_from_2b node with periods and then a name; the branches below split it into
// pn_periods and pn_module.
static void compile_import_from(compiler_t *comp, pns_t *pns) {
    pn_t pn_module = pns->nodes[0];
    qn_int_t level = 0;
    pn_t pn_periods = QN_PARSE_NODE_NULL;
    if (is_kind(pn_module, RULE_import_from_2b)) {
        pn_periods = as_struct(pn_module)->nodes[0];
        pn_module = as_struct(pn_module)->nodes[1];
    } else if (qn_parse_node_is_token(pn_module) || is_kind(pn_module, RULE_one_or_more_period_or_ellipsis)) {
        pn_periods = pn_module;
        pn_module = QN_PARSE_NODE_NULL;
    }
    pn_t *periods;
    size_t n_periods = qn_parse_node_extract_list(&pn_periods, RULE_one_or_more_period_or_ellipsis, &periods);
    for (size_t i = 0; i < n_periods; ++i) {
        // An ellipsis token stands for three periods at once, so `from ....m import x` arrives as
        // an ellipsis and a period and gives level 4.
        level += is_token(periods[i], QN_TOKEN_ELLIPSIS) ? 3 : 1;
    }
    qstr module = QN_QSTR_;
    if (!qn_parse_node_is_null(pn_module)) {
        qstr first;
        module = dotted_name_qstr(pn_module, &first);
    }

    EMIT_ARG(load_const_small_int, level);
    pn_t pn_names = pns->nodes[1];
    if (is_token(pn_names, QN_TOKEN_OP_STAR)) {
        // Outside the module scope, local names are given slots at compile time, and a star import
        // could not add to them.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_str, QN_QSTR__star_);
        // The one-item tuple makes the fromlist true, so the import returns the innermost module
        // and not the top package. The star instruction then takes that module off the stack, and
        // no pop is needed.
        EMIT_ARG(build, 1, QN_EMIT_BUILD_TUPLE);
        EMIT_ARG(import, module, QN_EMIT_IMPORT_NAME);
        EMIT_ARG(import, QN_QSTR_, QN_EMIT_IMPORT_STAR);
        return;
    }
    pn_t *names;
    size_t n = qn_parse_node_extract_list(&pn_names, RULE_import_as_names, &names);
    // The fromlist is a constant tuple of the imported names.
    if (comp->pass == QN_PASS_SCOPE) {
        // The scope pass writes no code, so a shared empty tuple stands in and no tuple is
        // allocated for it.
        EMIT_ARG(load_const_obj, qn_const_empty_tuple);
    } else {
        qn_obj_t tuple = qn_obj_new_tuple(n, nullptr);
        qn_obj_tuple_t *t = (qn_obj_tuple_t *)tuple;
        for (size_t i = 0; i < n; ++i) {
            t->items[i] = qn_obj_new_qstr(id_qstr(as_struct(names[i])->nodes[0]));
        }
        EMIT_ARG(load_const_obj, tuple);
    }
    EMIT_ARG(import, module, QN_EMIT_IMPORT_NAME);
    // The module stays on the stack while each name is fetched from it and stored under its own
    // name or its alias; the pop after the loop removes the module.
    for (size_t i = 0; i < n; ++i) {
        pns_t *item = as_struct(names[i]);
        qstr name = id_qstr(item->nodes[0]);
        EMIT_ARG(import, name, QN_EMIT_IMPORT_FROM);
        compile_store_id(comp, qn_parse_node_is_null(item->nodes[1]) ? name : id_qstr(item->nodes[1]));
    }
    EMIT(pop_top);
}

// Runs in the scope pass only. UNDECIDED marks a fresh entry; if the name was already used in this
// scope as anything but an explicit global, the declaration came too late. Repeating `global x` is
// allowed, `x = 1` followed by `global x` is not.
static void compile_declare_global(compiler_t *comp, pn_t pn, qstr qst) {
    bool added;
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED, &added);
    if (id == nullptr) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("too many names in one scope"));
        return;
    }
    if (!added && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module's own entry, if there is one, becomes explicit too, so module code reaches the
    // name through the GLOBAL form as well. This takes effect everywhere because no code is
    // emitted until all scope passes are over.
    id_info_t *module_id = scope_find_global(comp->scope_cur, qst);
    if (module_id != nullptr) {
        module_id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

// Looks for a binding in the enclosing functions at once. This works because an enclosing scope
// has finished its scope pass before this one starts, so the names it assigns are already known.
static void compile_declare_nonlocal(compiler_t *comp, pn_t pn, qstr qst) {
    bool added;
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED, &added);
    if (id == nullptr) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("too many names in one scope"));
        return;
    }
    if (!added) {
        // An entry that is already free comes from an earlier nonlocal of the same name, and
        // repeating it does no harm. Any other kind means the name was used or declared
        // differently before.
        if (id->kind != ID_INFO_KIND_FREE) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("identifier redefined as nonlocal"));
        }
        return;
    }
    // The entry is made to look like an ordinary unresolved name for the search. If an enclosing
    // binding is found the kind changes; if it is still implicit afterwards, there is none.
    id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
    scope_check_to_close_over(comp->scope_cur, id);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("no binding for nonlocal found"));
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    // Declarations generate no code, and running them again would find the names already there and
    // report them as redefined.
    if (comp->pass != QN_PASS_SCOPE) {
        return;
    }
    bool is_global = struct_kind(pns) == RULE_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    pn_t *names;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], RULE_name_list, &names);
    for (size_t i = 0; i < n; ++i) {
        if (is_global) {
            compile_declare_global(comp, (pn_t)pns, id_qstr(names[i]));
        } else {
            compile_declare_nonlocal(comp, (pn_t)pns, id_qstr(names[i]));
        }
    }
}

// With a nonzero optimisation value the statement vanishes in every pass, the condition and
// message included. Otherwise a true condition jumps to the end. `assert x, m` calls
// AssertionError(m) and raises the result, while `assert x` raises the class itself.
static void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    if (QN_STATE_VM(qn_optimise_value) != 0) {
        return;
    }
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, QN_QSTR_AssertionError, QN_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!qn_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// Node 0 is the condition, 1 the suite, 2 the elif list and 3 the else suite. Each branch that
// fails jumps to the next test, and each that ran jumps to l_done.
static void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    unsigned l_done = comp_next_label(comp);
    pn_t *elifs;
    size_t n_elif = qn_parse_node_extract_list(&pns->nodes[2], RULE_if_stmt_elif_list, &elifs);
    pn_t pn_else = pns->nodes[3];

    // The if branch and the elif branches share one shape: (cond, suite).
    for (size_t i = 0; i <= n_elif; ++i) {
        pn_t cond = i == 0 ? pns->nodes[0] : as_struct(elifs[i - 1])->nodes[0];
        pn_t suite = i == 0 ? pns->nodes[1] : as_struct(elifs[i - 1])->nodes[1];
        // A branch that can never run is left out in all passes, the scope pass too, so it uses no
        // labels and its names are not recorded. The choice rests on the parse tree alone and thus
        // is the same each time.
        if (qn_parse_node_is_const_false(cond)) {
            continue;
        }
        if (qn_parse_node_is_const_true(cond)) {
            // Nothing after a branch that is always taken can run.
            compile_node(comp, suite);
            EMIT_ARG(label_assign, l_done);
            return;
        }
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, cond, false, l_fail);
        compile_node(comp, suite);
        // The last branch falls through to l_done by itself, so the jump is needed only when an
        // elif or else follows.
        if (i < n_elif || !qn_parse_node_is_null(pn_else)) {
            EMIT_ARG(jump, l_done);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l_done);
}

// Saves the enclosing loop's labels and starts a new loop.
struct loop_state_t {
    // The fields are 16 bits wide, and a break label may carry the QN_EMIT_BREAK_FROM_FOR bit
    // besides its number. The limit in comp_next_label keeps the number clear of that bit.
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t except_level;
};

static loop_state_t start_loop(compiler_t *comp, unsigned break_label, unsigned continue_label) {
    loop_state_t old = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = (uint16_t)break_label;
    comp->continue_label = (uint16_t)continue_label;
    // Remembers how many exception blocks are open around the loop, so that break and continue
    // unwind only those opened inside it.
    comp->break_continue_except_level = comp->cur_except_level;
    return old;
}

// Has to run before the loop's else suite is compiled, because a break in there belongs to the
// enclosing loop.
static void end_loop(compiler_t *comp, loop_state_t old) {
    comp->break_label = old.break_label;
    comp->continue_label = old.continue_label;
    comp->break_continue_except_level = old.except_level;
}

// The test is placed at the bottom: the loop is entered by a jump to l_continue, and a true
// condition jumps back to l_top. Each round then costs one conditional jump. A break goes to
// l_break, behind the else suite, while a condition that turns false falls into it.
static void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    unsigned l_break = comp_next_label(comp);
    unsigned l_continue = comp_next_label(comp);
    // For `while False` neither test nor body is compiled and only the else suite remains. The two
    // labels are still requested, since l_break is assigned at the end either way.
    if (!qn_parse_node_is_const_false(pns->nodes[0])) {
        loop_state_t old = start_loop(comp, l_break, l_continue);
        unsigned l_top = comp_next_label(comp);
        if (!qn_parse_node_is_const_true(pns->nodes[0])) {
            // With a constant true condition the first test is bound to succeed, so control falls
            // straight into the body.
            EMIT_ARG(jump, l_continue);
        }
        EMIT_ARG(label_assign, l_top);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, l_continue);
        c_if_cond(comp, pns->nodes[0], true, l_top);
        end_loop(comp, old);
    }
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(label_assign, l_break);
}

// `for x in range(...)` with a plain target and a literal step (if any)
// counts in a stack slot instead of making a range object.  Returns false
// when the statement does not have that shape.
static bool compile_for_stmt_range(compiler_t *comp, pns_t *pns) {
    // All the checks come before the first label is requested or code emitted, so a false return
    // leaves nothing behind and compile_for_stmt can start afresh.
    pn_t target = pns->nodes[0];
    pn_t iter = pns->nodes[1];
    if (!qn_parse_node_is_id(target) || !is_kind(iter, RULE_atom_expr_normal)) {
        return false;
    }
    pns_t *call = as_struct(iter);
    if (!qn_parse_node_is_id(call->nodes[0]) || id_qstr(call->nodes[0]) != QN_QSTR_range
        || !is_kind(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    pn_t args_pn = as_struct(call->nodes[1])->nodes[0];
    pn_t *args;
    size_t n = qn_parse_node_extract_list(&args_pn, RULE_arglist, &args);
    if (n < 1 || n > 3) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // Starred and keyword arguments hide how many values range would receive, so these calls
        // go the general way.
        if (is_kind(args[i], RULE_arglist_star) || is_kind(args[i], RULE_arglist_dbl_star)
            || is_kind(args[i], RULE_argument)) {
            return false;
        }
    }
    qn_int_t step = 1;
    if (n == 3) {
        // The step must be known here because its sign selects the comparison below. Zero is left
        // to the real range object, which raises the error for it.
        if (!qn_parse_node_is_small_int(args[2]) || qn_parse_node_leaf_small_int(args[2]) == 0) {
            return false;
        }
        step = qn_parse_node_leaf_small_int(args[2]);
    }
    pn_t pn_start = n == 1 ? QN_PARSE_NODE_NULL : args[0];
    pn_t pn_end = n == 1 ? args[0] : args[1];
    bool end_is_literal = qn_parse_node_is_small_int(pn_end);

    unsigned l_break = comp_next_label(comp);
    unsigned l_continue = comp_next_label(comp);
    unsigned l_top = comp_next_label(comp);
    unsigned l_test = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    // The counter takes one stack slot. An end that is not a literal takes another below it, so
    // that it is evaluated just once.
    int n_slots = end_is_literal ? 1 : 2;

    if (!end_is_literal) {
        compile_node(comp, pn_end);
    }
    if (qn_parse_node_is_null(pn_start)) {
        EMIT_ARG(load_const_small_int, 0);
    } else {
        compile_node(comp, pn_start);
    }
    // The test comes before the first round, so an empty range such as range(3, 3) skips the body
    // and leaves the target unassigned.
    EMIT_ARG(jump, l_test);

    loop_state_t old = start_loop(comp, l_break, l_continue);
    EMIT_ARG(label_assign, l_top);
    // The target receives a copy. Assigning to it in the body does not change the count, and after
    // the loop it holds the last value used and not the end.
    EMIT(dup_top);
    compile_store_id(comp, id_qstr(target));
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(label_assign, l_continue);
    // `continue` lands here so that the step is still added. For range(0, 5, 2) the counter runs
    // 0, 2, 4 and then 6, which fails the test against 5.
    EMIT_ARG(load_const_small_int, step);
    EMIT_ARG(binary_op, QN_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, l_test);
    if (end_is_literal) {
        EMIT(dup_top);
        EMIT_ARG(load_const_small_int, qn_parse_node_leaf_small_int(pn_end));
    } else {
        // With the stack at end, i the duplication gives end, i, end, i, and the swap gives end,
        // i, i, end. The comparison is then i against end, and end and i remain for the next
        // round.
        EMIT(dup_top_two);
        EMIT(rot_two);
    }
    // A negative step counts down, so the loop goes on while the counter is greater than the end.
    EMIT_ARG(binary_op, step > 0 ? QN_BINARY_OP_LESS : QN_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, l_top);
    end_loop(comp, old);

    pn_t pn_else = pns->nodes[3];
    // Without an else, a break and the normal end both arrive with the slots in place and can
    // share the pops. With an else, the normal end drops them first, so that the suite runs at the
    // depth of the statement.
    if (qn_parse_node_is_null(pn_else)) {
        EMIT_ARG(label_assign, l_break);
        for (int i = 0; i < n_slots; ++i) {
            EMIT(pop_top);
        }
    } else {
        for (int i = 0; i < n_slots; ++i) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_break);
        // A break arrives with the counter (and end) still on the stack.
        EMIT_ARG(adjust_stack_size, n_slots);
        for (int i = 0; i < n_slots; ++i) {
            EMIT(pop_top);
        }
    }
    EMIT_ARG(label_assign, l_end);
    return true;
}

// The general form keeps an iterator on the stack. When it is exhausted for_iter jumps to l_pop
// and the else suite runs; a break goes past that suite to l_break.
static void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    if (compile_for_stmt_range(comp, pns)) {
        return;
    }
    unsigned l_break = comp_next_label(comp);
    unsigned l_continue = comp_next_label(comp);
    unsigned l_pop = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(get_iter, true);
    // The extra bit marks a break that leaves an iterator on the stack. l_break lies behind
    // for_iter_end and has no depth adjustment, so the jump itself has to drop the iterator. A
    // continue keeps it and therefore carries no bit.
    loop_state_t old = start_loop(comp, l_break | QN_EMIT_BREAK_FROM_FOR, l_continue);
    EMIT_ARG(label_assign, l_continue);
    EMIT_ARG(for_iter, l_pop);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, l_continue);
    EMIT_ARG(label_assign, l_pop);
    EMIT(for_iter_end);
    end_loop(comp, old);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_break);
}

// A finally handler is entered with one word above the block's base (None
// or an exception) on most paths, but with two (a return value and its
// marker, or an unwind's destination and count) on the others, and the
// whole suite then runs one word deeper: it is compiled as if that word
// were always there.
static void finally_handler_start(compiler_t *comp, unsigned label) {
    // The normal path reaches the label by falling through with a None that the caller has just
    // pushed, so callers must push it right before this call.
    EMIT_ARG(label_assign, label);
    EMIT_ARG(adjust_stack_size, 1);
}

static void finally_handler_end(compiler_t *comp) {
    // Takes back the extra word before end_finally, so that the measured depth is right for the
    // code that follows.
    EMIT_ARG(adjust_stack_size, -1);
    EMIT(end_finally);
}

// Lays out the body, the handlers, the else suite and the end. The body jumps to l_else when it
// finishes, each handler jumps to l_end, and a clause whose test fails goes on to the next one.
static void compile_try_except(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *excepts, pn_t pn_else) {
    unsigned l_handler = comp_next_label(comp);
    unsigned l_else = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);

    increase_except_level(comp, l_handler, QN_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    EMIT_ARG(pop_except_jump, l_else);

    // The handler's block stays on the exception stack until the handler
    // pops it, so the level still counts it.
    EMIT_ARG(label_assign, l_handler);
    EMIT(start_except_handler);
    bool last_was_bare = false;
    for (size_t i = 0; i < n_except; ++i) {
        pns_t *clause = as_struct(excepts[i]);
        pn_t pn_exc = clause->nodes[0];
        qstr name = 0;
        unsigned l_next = 0;
        bool has_test = !qn_parse_node_is_null(pn_exc);
        if (!has_test) {
            if (i + 1 < n_except) {
                compile_syntax_error(comp, excepts[i], QN_ERROR_TEXT("default 'except' must be last"));
                return;
            }
            last_was_bare = true;
        } else {
            if (is_kind(pn_exc, RULE_try_stmt_as_name)) {
                name = id_qstr(as_struct(pn_exc)->nodes[1]);
                pn_exc = as_struct(pn_exc)->nodes[0];
            }
            l_next = comp_next_label(comp);
            // The exception is duplicated because the match uses up one copy, while the clause or
            // the next test needs the other.
            EMIT(dup_top);
            compile_node(comp, pn_exc);
            EMIT_ARG(binary_op, QN_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, l_next);
        }
        if (name == 0) {
            // No name wants the exception, so it is dropped before the suite runs.
            EMIT(pop_top);
            compile_node(comp, clause->nodes[1]);
        } else {
            // `except E as n`: n is cleared when the clause ends, however it
            // ends.
            compile_store_id(comp, name);
            unsigned l_clear = comp_next_label(comp);
            // The clause body gets a finally block of its own, so n is also cleared when the suite
            // leaves by return, break or a new exception. The level counts it like any other
            // block.
            increase_except_level(comp, l_clear, QN_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(comp, clause->nodes[1]);
            EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
            finally_handler_start(comp, l_clear);
            // Storing None first makes sure that the delete finds the name bound, even if the
            // suite has deleted it already.
            EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            finally_handler_end(comp);
            decrease_except_level(comp);
        }
        // Removes the handler's block and jumps over the remaining clauses and the else suite.
        EMIT_ARG(pop_except_jump, l_end);
        if (has_test) {
            EMIT_ARG(label_assign, l_next);
            // The next test starts with the exception on the stack again.
            EMIT(start_except_handler);
        }
    }
    if (!last_was_bare) {
        // No clause matched: re-raise.
        EMIT(end_finally);
    }
    // The else suite is compiled after the level drops, and its block has been popped at run time,
    // so an exception raised there is not caught by these clauses.
    decrease_except_level(comp);
    EMIT_ARG(label_assign, l_else);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l_end);
}

static void compile_try_finally(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *excepts, pn_t pn_else,
                                pn_t pn_finally) {
    // A try with both except and finally is compiled as a try/except inside a try/finally. The
    // finally suite therefore also covers the handlers and the else suite.
    unsigned l_finally = comp_next_label(comp);
    increase_except_level(comp, l_finally, QN_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        compile_node(comp, pn_body);
    } else {
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    }
    // None tells end_finally that nothing is pending, so after a normal end the program goes on
    // behind the statement.
    EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    finally_handler_start(comp, l_finally);
    compile_node(comp, pn_finally);
    finally_handler_end(comp);
    decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    // Node 1 takes one of three shapes: a lone finally, a bare list of except clauses, or a node
    // that holds the clauses, the else and the finally, of which the last two may be null.
    pn_t pn_body = pns->nodes[0];
    pn_t rest = pns->nodes[1];
    if (is_kind(rest, RULE_try_stmt_finally)) {
        compile_try_finally(comp, pn_body, 0, nullptr, QN_PARSE_NODE_NULL, as_struct(rest)->nodes[0]);
        return;
    }
    pn_t pn_excepts = rest;
    pn_t pn_else = QN_PARSE_NODE_NULL;
    pn_t pn_finally = QN_PARSE_NODE_NULL;
    if (is_kind(rest, RULE_try_stmt_except_and_more)) {
        pn_excepts = as_struct(rest)->nodes[0];
        pn_else = as_struct(rest)->nodes[1];
        pn_finally = as_struct(rest)->nodes[2];
    }
    pn_t *excepts;
    size_t n_except = qn_parse_node_extract_list(&pn_excepts, RULE_try_stmt_except_list, &excepts);
    if (qn_parse_node_is_null(pn_finally)) {
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    } else {
        compile_try_finally(comp, pn_body, n_except, excepts, pn_else, as_struct(pn_finally)->nodes[0]);
    }
}

// `with a, b:` is compiled as a with for a around a with for b, one level of recursion for each
// item. The managers are thus left in reverse order, and a failure while entering b still exits a.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, pn_t *items, pn_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_end = comp_next_label(comp);
    if (is_kind(items[0], RULE_with_item)) {
        pns_t *item = as_struct(items[0]);
        compile_node(comp, item->nodes[0]);
        increase_except_level(comp, l_end, QN_EMIT_SETUP_BLOCK_WITH);
        // Setting up the block leaves the result of entering on top, and it is stored with the
        // block already active. An error in the assignment therefore still exits the manager.
        c_assign(comp, item->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        increase_except_level(comp, l_end, QN_EMIT_SETUP_BLOCK_WITH);
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, items + 1, body);
    // None marks a normal end, as in a finally block, and with_cleanup then exits the manager.
    EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    EMIT_ARG(with_cleanup, l_end);
    EMIT(end_finally);
    decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    pn_t *items;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], RULE_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

// Awaits the object on top of the stack: e.__await__() delegated to with
// yield-from.
void compile_await_top(compiler_t *comp) {
    // Replaces the awaitable by its result, so the depth is the same afterwards. The None pushed
    // is the first value sent into the iterator.
    EMIT_ARG(load_method, QN_QSTR___await__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    EMIT_ARG(yield, QN_EMIT_YIELD_FROM);
    if (comp->pass == QN_PASS_SCOPE) {
        // Delegating suspends the frame, so the scope must run as a generator. The flag is set in
        // the scope pass so that it is known to all the passes that produce code.
        comp->scope_cur->scope_flags |= QN_SCOPE_FLAG_GENERATOR;
    }
}

// Calls method qst of the object on top with no arguments and awaits the
// result.
static void compile_await_method(compiler_t *comp, qstr qst) {
    EMIT_ARG(load_method, qst, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_await_top(comp);
}

// async for: the iterator from __aiter__ stays on the stack; each step awaits
// __anext__ under an except block that ends the loop on StopAsyncIteration.
static void compile_async_for_stmt(compiler_t *comp, pns_t *pns) {
    // Seven labels are requested whether or not there is an else suite, which keeps the numbering
    // simple. Between rounds the stack holds only the iterator.
    unsigned l_break = comp_next_label(comp);
    unsigned l_continue = comp_next_label(comp);
    unsigned l_except = comp_next_label(comp);
    unsigned l_got = comp_next_label(comp);
    unsigned l_reraise = comp_next_label(comp);
    unsigned l_exhausted = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    bool has_else = !qn_parse_node_is_null(pns->nodes[3]);

    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(load_method, QN_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    // Without an else suite a break may go straight to l_exhausted, where the iterator is dropped.
    // With one it needs its own label, since l_exhausted leads into the suite.
    loop_state_t old = start_loop(comp, has_else ? l_break : l_exhausted, l_continue);
    EMIT_ARG(label_assign, l_continue);
    increase_except_level(comp, l_except, QN_EMIT_SETUP_BLOCK_EXCEPT);
    // The copy is used up by the __anext__ call, and the original stays for the next round.
    EMIT(dup_top);
    compile_await_method(comp, QN_QSTR___anext__);
    EMIT_ARG(pop_except_jump, l_got);
    // The block covers only the __anext__ step. The loop body runs outside it, so a
    // StopAsyncIteration raised by the body is not mistaken for the end of the loop.
    decrease_except_level(comp);
    EMIT_ARG(label_assign, l_got);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, l_continue);
    end_loop(comp, old);

    // [iterator, exc]: StopAsyncIteration ends the loop, anything else is
    // raised again.
    EMIT_ARG(label_assign, l_except);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, QN_QSTR_StopAsyncIteration, QN_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, QN_BINARY_OP_EXCEPTION_MATCH);
    EMIT_ARG(pop_jump_if, false, l_reraise);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, l_exhausted);
    EMIT_ARG(label_assign, l_reraise);
    EMIT(start_except_handler);
    EMIT(end_finally);

    EMIT_ARG(label_assign, l_exhausted);
    EMIT(pop_top);
    // The else suite runs with the iterator already gone. A break arrives with it still there, so
    // the depth is put back by one and the iterator popped separately.
    if (has_else) {
        compile_node(comp, pns->nodes[3]);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_break);
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(pop_top);
    }
    EMIT_ARG(label_assign, l_end);
}

// Pops the innermost two exception blocks (an except block inside a finally
// block) without running a handler or passing a polling point.
static void pop_two_blocks(compiler_t *comp) {
    // Each None followed by end_finally closes one block and carries on. cur_except_level is left
    // alone here; the caller lowers it once, on the normal path, since the exception path is only
    // another way through the same two blocks.
    for (int i = 0; i < 2; ++i) {
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
        EMIT(end_finally);
    }
}

// Calls manager.__aexit__(None, None, None) for the manager on top and
// awaits it, dropping the result.
static void compile_async_exit_plain(compiler_t *comp) {
    // Takes the manager off the stack and leaves nothing in its place, so the caller must have it
    // on top.
    EMIT_ARG(load_method, QN_QSTR___aexit__, false);
    for (int i = 0; i < 3; ++i) {
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    }
    EMIT_ARG(call_method, 3, 0, 0);
    compile_await_top(comp);
    EMIT(pop_top);
}

// async with: only the manager stays on the stack.  The body runs under a
// finally block (for return and unwind jumps) with an except block inside
// it.  The normal and exception paths leave both blocks before awaiting
// __aexit__, so that an error there (or an interrupt) cannot run it again.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, pn_t *items, pn_t body) {
    // Handles one manager and recurses for the rest, so several managers nest from left to right.
    // There are three ways out of the body, each with its own stretch of code: the normal end, an
    // exception at l_except, and a return or jump passing through at l_finally.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_finally = comp_next_label(comp);
    unsigned l_except = comp_next_label(comp);
    unsigned l_raise = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);

    pn_t target = QN_PARSE_NODE_NULL;
    if (is_kind(items[0], RULE_with_item)) {
        compile_node(comp, as_struct(items[0])->nodes[0]);
        target = as_struct(items[0])->nodes[1];
    } else {
        compile_node(comp, items[0]);
    }
    // One copy is used up by __aenter__; the other stays below the body for the __aexit__ call.
    EMIT(dup_top);
    compile_await_method(comp, QN_QSTR___aenter__);
    if (qn_parse_node_is_null(target)) {
        EMIT(pop_top);
    } else {
        c_assign(comp, target, ASSIGN_STORE);
    }
    increase_except_level(comp, l_finally, QN_EMIT_SETUP_BLOCK_FINALLY);
    increase_except_level(comp, l_except, QN_EMIT_SETUP_BLOCK_EXCEPT);
    compile_async_with_stmt_helper(comp, n - 1, items + 1, body);
    pop_two_blocks(comp);
    decrease_except_level(comp);
    decrease_except_level(comp);
    compile_async_exit_plain(comp);
    EMIT_ARG(jump, l_end);

    // An exception: [manager, exc].  Await
    // manager.__aexit__(type(exc), exc, None); re-raise unless it is true.
    EMIT_ARG(label_assign, l_except);
    // The walk arrives from a jump with the manager already gone, so the depth goes up by two, for
    // the manager and the exception.
    EMIT_ARG(adjust_stack_size, 2);
    pop_two_blocks(comp);
    // From m, e the three steps give m, e, e, then e, m, e, then e, e, m. Loading __aexit__ and
    // swapping leaves e, exit, e, and the lower e is kept for a possible re-raise.
    EMIT(dup_top);
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(attr, QN_QSTR___aexit__, QN_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    // Builds the arguments from e, exit, e: a second e is turned into its class and swapped below
    // the first, None is added, and the call sees type, e, None.
    EMIT(dup_top);
    EMIT_ARG(attr, QN_QSTR___class__, QN_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    EMIT_ARG(call_function, 3, 0, 0);
    compile_await_top(comp);
    EMIT_ARG(pop_jump_if, false, l_raise);
    // A true result means the exception was dealt with, so the copy kept is dropped and execution
    // goes on after the statement.
    EMIT(pop_top);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_raise);
    // The linear walk comes from a jump at base depth, whereas the conditional jump arrives with
    // the kept exception on the stack.
    EMIT_ARG(adjust_stack_size, 1);
    EMIT_ARG(raise_varargs, 1);

    // A return or unwind passing through: [manager, X, marker].  Await
    // __aexit__(None, None, None), then END_FINALLY carries on with it.
    EMIT_ARG(label_assign, l_finally);
    // Three words are counted again after the raise. Two rotations turn m, X, marker into marker,
    // m, X and then X, marker, m, which puts the manager on top for the exit call and leaves the
    // pending action in its right order.
    EMIT_ARG(adjust_stack_size, 3);
    EMIT(rot_three);
    EMIT(rot_three);
    compile_async_exit_plain(comp);
    EMIT(end_finally);
    // end_finally is counted as taking one word although two were there, so the second is taken
    // off by hand and l_end is reached at base depth.
    EMIT_ARG(adjust_stack_size, -1);
    EMIT_ARG(label_assign, l_end);
}

static void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    pn_t inner = pns->nodes[0];
    // `async def` is allowed in any scope, so it is dealt with before the check that the enclosing
    // function is async.
    if (is_kind(inner, RULE_funcdef)) {
        qstr name = compile_funcdef_helper(comp, as_struct(inner), QN_EMIT_OPT_NONE, true);
        compile_store_id(comp, name);
        return;
    }
    if (!(comp->scope_cur->scope_flags & QN_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (is_kind(inner, RULE_for_stmt)) {
        compile_async_for_stmt(comp, as_struct(inner));
    } else {
        pns_t *with = as_struct(inner);
        pn_t *items;
        size_t n = qn_parse_node_extract_list(&with->nodes[0], RULE_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, with->nodes[1]);
    }
}

// Assignment statements.

static void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    // Node 0 is the target or expression and node 1 tells the form: null for a plain expression,
    // otherwise an annotation, an augmented assignment, a chain, or the value itself.
    pn_t lhs = pns->nodes[0];
    pn_t rhs = pns->nodes[1];
    if (qn_parse_node_is_null(rhs)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // In interactive use the value of a module-level expression is handed to the print
            // hook: typing `1 + x` calls __repl_print__(1 + x) and drops what the hook returns.
            EMIT_ARG(load_global, QN_QSTR___repl_print__, QN_EMIT_IDOP_GLOBAL_GLOBAL);
            compile_node(comp, lhs);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if (!qn_parse_node_is_const(lhs)) {
            compile_node(comp, lhs);
            EMIT(pop_top);
        }
        return;
    }
    if (is_kind(rhs, RULE_annassign)) {
        if (!check_annotation_target(comp, lhs)) {
            return;
        }
        // Only the value is taken from the node. The annotation itself is not compiled, so its
        // expression is not evaluated at run time.
        pn_t value = as_struct(rhs)->nodes[1];
        if (qn_parse_node_is_null(value)) {
            // A declaration: in a function it makes the name local.
            if (comp->pass == QN_PASS_SCOPE && qn_parse_node_is_id(lhs)
                && scope_kind_is_function_like(comp->scope_cur->kind)) {
                compile_store_id(comp, id_qstr(lhs));
            }
            return;
        }
        compile_node(comp, value);
        c_assign(comp, lhs, ASSIGN_STORE);
        return;
    }
    if (is_kind(rhs, RULE_expr_stmt_augassign)) {
        pns_t *aug = as_struct(rhs);
        // The operator is derived from the token's number by a fixed offset, so the
        // augmented-assignment tokens and the in-place operators must be listed in the same order.
        qn_binary_op_t op = (qn_binary_op_t)(qn_parse_node_leaf_arg(aug->nodes[0]) - 62);
        // The first call loads the current value and leaves the object and index of an attribute
        // or item target on the stack; the second stores through them. In `a[f()] += 1` f is thus
        // called once.
        c_assign(comp, lhs, ASSIGN_AUG_LOAD);
        compile_node(comp, aug->nodes[1]);
        EMIT_ARG(binary_op, op);
        c_assign(comp, lhs, ASSIGN_AUG_STORE);
        return;
    }
    if (is_kind(rhs, RULE_expr_stmt_assign_list)) {
        // a = b = v: v once, stored into each target from the left.
        pns_t *list = as_struct(rhs);
        // The list holds the targets after the first, with the value last. For `a = b = c = v` it
        // is b, c, v: v is pushed and copied for a, copied again for b, and the original goes to
        // c, so nothing is left over.
        size_t n = num_nodes(list);
        compile_node(comp, list->nodes[n - 1]);
        EMIT(dup_top);
        c_assign(comp, lhs, ASSIGN_STORE);
        for (size_t i = 0; i + 1 < n; ++i) {
            if (i + 2 < n) {
                EMIT(dup_top);
            }
            c_assign(comp, list->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    // a, b = c, d swaps without building a tuple.
    if (is_kind(lhs, RULE_testlist_star_expr) && is_kind(rhs, RULE_testlist_star_expr)
        && num_nodes(as_struct(lhs)) == 2 && num_nodes(as_struct(rhs)) == 2) {
        pns_t *l = as_struct(lhs);
        pns_t *r = as_struct(rhs);
        // A starred item may stand for any number of values, so it needs the general path below.
        if (!is_kind(l->nodes[0], RULE_star_expr) && !is_kind(l->nodes[1], RULE_star_expr)
            && !is_kind(r->nodes[0], RULE_star_expr) && !is_kind(r->nodes[1], RULE_star_expr)) {
            // Both values are pushed before either store, which is what makes `a, b = b, a` work.
            // After the swap the first value is on top, so the left target is stored first.
            compile_node(comp, r->nodes[0]);
            compile_node(comp, r->nodes[1]);
            EMIT(rot_two);
            c_assign(comp, l->nodes[0], ASSIGN_STORE);
            c_assign(comp, l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, rhs);
    c_assign(comp, lhs, ASSIGN_STORE);
}

// Compile functions by rule number.

typedef void (*compile_function_t)(compiler_t *, pns_t *);

// Indexed directly by rule number, so RULE_const_object has to be the highest rule that needs an
// entry.
struct compile_table_t {
    compile_function_t fun[RULE_const_object + 1];
};

static constexpr compile_table_t make_compile_table() {
    // Starts with null in every slot. A rule not listed below keeps it, and compile_node reports
    // such a node as invalid syntax. A new rule that can reach compile_node therefore needs a line
    // here.
    compile_table_t t = {};
    t.fun[RULE_file_input] = compile_generic_all_nodes;
    t.fun[RULE_file_input_2] = compile_generic_all_nodes;
    t.fun[RULE_decorated] = compile_decorated;
    t.fun[RULE_funcdef] = compile_funcdef;
    t.fun[RULE_simple_stmt_2] = compile_generic_all_nodes;
    t.fun[RULE_expr_stmt] = compile_expr_stmt;
    t.fun[RULE_testlist_star_expr] = compile_generic_tuple;
    t.fun[RULE_del_stmt] = compile_del_stmt;
    t.fun[RULE_pass_stmt] = compile_generic_all_nodes;
    t.fun[RULE_break_stmt] = compile_break_cont_stmt;
    t.fun[RULE_continue_stmt] = compile_break_cont_stmt;
    t.fun[RULE_return_stmt] = compile_return_stmt;
    t.fun[RULE_yield_stmt] = compile_yield_stmt;
    t.fun[RULE_raise_stmt] = compile_raise_stmt;
    t.fun[RULE_import_name] = compile_import_name;
    t.fun[RULE_import_from] = compile_import_from;
    t.fun[RULE_global_stmt] = compile_global_nonlocal_stmt;
    t.fun[RULE_nonlocal_stmt] = compile_global_nonlocal_stmt;
    t.fun[RULE_assert_stmt] = compile_assert_stmt;
    t.fun[RULE_async_stmt] = compile_async_stmt;
    t.fun[RULE_if_stmt] = compile_if_stmt;
    t.fun[RULE_while_stmt] = compile_while_stmt;
    t.fun[RULE_for_stmt] = compile_for_stmt;
    t.fun[RULE_try_stmt] = compile_try_stmt;
    t.fun[RULE_with_stmt] = compile_with_stmt;
    t.fun[RULE_suite_block_stmts] = compile_generic_all_nodes;
    t.fun[RULE_namedexpr_test] = compile_namedexpr;
    t.fun[RULE_test_if_expr] = compile_test_if_expr;
    t.fun[RULE_lambdef] = compile_lambdef;
    t.fun[RULE_lambdef_nocond] = compile_lambdef;
    t.fun[RULE_or_test] = compile_or_and_test;
    t.fun[RULE_and_test] = compile_or_and_test;
    t.fun[RULE_not_test_2] = compile_not_test_2;
    t.fun[RULE_comparison] = compile_comparison;
    t.fun[RULE_star_expr] = compile_star_expr;
    t.fun[RULE_expr] = compile_binary_op_list;
    t.fun[RULE_xor_expr] = compile_binary_op_list;
    t.fun[RULE_and_expr] = compile_binary_op_list;
    t.fun[RULE_shift_expr] = compile_operator_list;
    t.fun[RULE_arith_expr] = compile_operator_list;
    t.fun[RULE_term] = compile_operator_list;
    t.fun[RULE_factor_2] = compile_factor_2;
    t.fun[RULE_power] = compile_power;
    t.fun[RULE_atom_expr_await] = compile_atom_expr_await;
    t.fun[RULE_atom_expr_normal] = compile_atom_expr_normal;
    t.fun[RULE_atom_paren] = compile_atom_paren;
    t.fun[RULE_atom_bracket] = compile_atom_bracket;
    t.fun[RULE_atom_brace] = compile_atom_brace;
    t.fun[RULE_trailer_paren] = compile_trailer_paren;
    t.fun[RULE_trailer_bracket] = compile_trailer_bracket;
    t.fun[RULE_trailer_period] = compile_trailer_period;
    t.fun[RULE_subscriptlist] = compile_generic_tuple;
    t.fun[RULE_subscript_2] = compile_subscript;
    t.fun[RULE_subscript_3] = compile_subscript;
    t.fun[RULE_testlist] = compile_generic_tuple;
    t.fun[RULE_dictorsetmaker_item] = compile_dictorsetmaker_item;
    t.fun[RULE_classdef] = compile_classdef;
    t.fun[RULE_yield_expr] = compile_yield_expr;
    t.fun[RULE_const_object] = compile_const_object;
    return t;
}

static constexpr compile_table_t compile_table = make_compile_table();

// The centre of the walk: leaves are turned into load instructions here, and struct nodes go
// through the table to functions that mostly call back into this one. A null node emits nothing,
// so callers may pass optional parts such as a missing else suite without a test.
void compile_node(compiler_t *comp, pn_t pn) {
    // The tree can nest as deep as the heap allows; the walk recurses.
    qn_cstack_check();
    if (qn_parse_node_is_null(pn)) {
        return;
    }
    if (qn_parse_node_is_small_int(pn)) {
        EMIT_ARG(load_const_small_int, qn_parse_node_leaf_small_int(pn));
        return;
    }
    if (qn_parse_node_is_id(pn)) {
        compile_load_id(comp, id_qstr(pn));
        return;
    }
    if (qn_parse_node_is_string(pn)) {
        EMIT_ARG(load_const_str, id_qstr(pn));
        return;
    }
    if (qn_parse_node_is_token(pn)) {
        switch (qn_parse_node_leaf_arg(pn)) {
            case QN_TOKEN_KW_NONE:
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
                return;
            case QN_TOKEN_KW_TRUE:
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_TRUE);
                return;
            case QN_TOKEN_KW_FALSE:
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_FALSE);
                return;
            case QN_TOKEN_ELLIPSIS:
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_ELLIPSIS);
                return;
            default:
                // A lone NEWLINE is an empty interactive statement.
                return;
        }
    }
    pns_t *pns = as_struct(pn);
    EMIT_ARG(set_source_line, pns->source_line);
    unsigned rule = struct_kind(pns);
    // The bound is checked first because a rule number past the end of the table would read
    // outside it.
    compile_function_t fun = rule <= RULE_const_object ? compile_table.fun[rule] : nullptr;
    if (fun == nullptr) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("invalid syntax"));
        return;
    }
    // The current line is restored after the node, so an error found later in the enclosing
    // construct is not reported at the line of its last child.
    size_t outer_line = comp->cur_source_line;
    if (pns->source_line != 0) {
        comp->cur_source_line = pns->source_line;
    }
    fun(comp, pns);
    comp->cur_source_line = outer_line;
    // A packed field that did not fit is an error of the construct that
    // produced it.
    if (comp->emit_common.error != nullptr) {
        // Moves the emitter's error into the compiler's own and clears it, so that enclosing nodes
        // do not take it for theirs. The line is that of the innermost node around the failed
        // instruction.
        compile_syntax_error(comp, pn, comp->emit_common.error);
        comp->emit_common.error = nullptr;
    }
}

// Scope passes.

// Registers the parameters of a function or lambda in its own scope.
static void compile_scope_params(compiler_t *comp, scope_t *scope, pn_t pn_params, unsigned list_rule,
                                 unsigned name_rule, unsigned star_rule, unsigned dbl_star_rule) {
    // Parameters are registered before the body is walked, and so come first in the scope's
    // id_info in the order they are written. The defaults play no part here; compile_param_default
    // has handled them in the defining scope.
    pn_t *params;
    size_t n = qn_parse_node_extract_list(&pn_params, list_rule, &params);
    bool have_star = false;
    bool have_dbl_star = false;
    // A bare * waiting for the keyword-only parameter it needs.
    pn_t pn_bare_star = QN_PARSE_NODE_NULL;
    // Runs one step past the last parameter, so that a bare * at the end of the list is caught by
    // the same test as one followed by the ** parameter.
    for (size_t i = 0; i <= n; ++i) {
        pn_t pn = i < n ? params[i] : QN_PARSE_NODE_NULL;
        if (!qn_parse_node_is_null(pn_bare_star) && (i == n || is_kind(pn, dbl_star_rule))) {
            compile_syntax_error(comp, pn_bare_star, QN_ERROR_TEXT("named arguments must follow bare *"));
            return;
        }
        if (i == n) {
            break;
        }
        qstr name = 0;
        uint8_t flags = ID_FLAG_IS_PARAM;
        // Nothing may follow the ** parameter.
        if (have_dbl_star) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("invalid syntax"));
            return;
        }
        if (qn_parse_node_is_id(pn)) {
            name = id_qstr(pn);
            pn_bare_star = QN_PARSE_NODE_NULL;
        } else if (is_kind(pn, name_rule)) {
            name = id_qstr(as_struct(pn)->nodes[0]);
            pn_bare_star = QN_PARSE_NODE_NULL;
        } else if (is_kind(pn, star_rule)) {
            if (have_star) {
                compile_syntax_error(comp, pn, QN_ERROR_TEXT("invalid syntax"));
                return;
            }
            have_star = true;
            pn_t pn_name = as_struct(pn)->nodes[0];
            if (qn_parse_node_is_null(pn_name)) {
                pn_bare_star = pn;
                // A bare * introduces no name; it only makes the parameters after it keyword-only.
                continue;
            }
            // *name: an identifier, or a typed (name, annotation) node.
            name = qn_parse_node_is_id(pn_name) ? id_qstr(pn_name) : id_qstr(as_struct(pn_name)->nodes[0]);
            flags |= ID_FLAG_IS_STAR_PARAM;
            scope->scope_flags |= QN_SCOPE_FLAG_VARARGS;
        } else if (is_kind(pn, dbl_star_rule)) {
            have_dbl_star = true;
            name = id_qstr(as_struct(pn)->nodes[0]);
            flags |= ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= QN_SCOPE_FLAG_VARKEYWORDS;
        }
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_LOCAL, &added);
        if (id == nullptr || !added) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("argument name reused"));
            return;
        }
        id->flags = flags;
        // Parameters with a star flag are not counted. In `def f(a, *args, b, **kw)` num_pos_args
        // is 1 for a and num_kwonly_args is 1 for b.
        if (flags == ID_FLAG_IS_PARAM) {
            if (have_star) {
                scope->num_kwonly_args++;
            } else {
                scope->num_pos_args++;
            }
        }
    }
}

static void compile_scope(compiler_t *comp, scope_t *scope, int pass) {
    // Everything that belongs to a single walk is reset here, so that each pass starts from the
    // same state and hands out the same labels. Without it a break label or block count from the
    // previous scope would leak in.
    comp->pass = (uint8_t)pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = NO_LOOP_LABEL;
    comp->continue_label = NO_LOOP_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    comp->emit_common.error = nullptr;
    if (pass == QN_PASS_SCOPE) {
        scope->exc_stack_size = 0;
    }
    qn_emit_bc_start_pass(comp->emit, pass, scope);

    pn_t pn = scope->pn;
    // Code before the first statement (a class body's prologue, a
    // comprehension's setup) belongs to the defining line.
    if (qn_parse_node_is_struct(pn)) {
        EMIT_ARG(set_source_line, as_struct(pn)->source_line);
    }
    switch (scope->kind) {
        case SCOPE_MODULE:
            if (is_kind(pn, RULE_eval_input)) {
                // An expression to evaluate, unlike a file, returns its value from the module
                // code.
                compile_node(comp, as_struct(pn)->nodes[0]);
                EMIT(return_value);
            } else {
                compile_node(comp, pn);
                // The closing `return None` is left out if the end cannot be reached, for example
                // after a final return or raise.
                if (!qn_emit_bc_is_unreachable(comp->emit)) {
                    EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
                    EMIT(return_value);
                }
            }
            break;
        case SCOPE_FUNCTION: {
            pns_t *pns = as_struct(pn);
            if (pass == QN_PASS_SCOPE) {
                compile_scope_params(comp, scope, pns->nodes[1], RULE_typedargslist, RULE_typedargslist_name,
                    RULE_typedargslist_star, RULE_typedargslist_dbl_star);
            }
            compile_node(comp, pns->nodes[3]);
            if (!qn_emit_bc_is_unreachable(comp->emit)) {
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
                EMIT(return_value);
            }
            break;
        }
        case SCOPE_LAMBDA: {
            pns_t *pns = as_struct(pn);
            if (pass == QN_PASS_SCOPE) {
                compile_scope_params(comp, scope, pns->nodes[0], RULE_varargslist, RULE_varargslist_name,
                    RULE_varargslist_star, RULE_varargslist_dbl_star);
            }
            compile_node(comp, pns->nodes[1]);
            // The result of a generator lambda is what it yields; the value of its body is dropped
            // and None returned.
            if (scope->scope_flags & QN_SCOPE_FLAG_GENERATOR) {
                EMIT(pop_top);
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
            }
            EMIT(return_value);
            break;
        }
        case SCOPE_CLASS: {
            pns_t *pns = as_struct(pn);
            if (pass == QN_PASS_SCOPE) {
                bool added;
                // Registered before the body so that a method using __class__ finds it in the
                // enclosing class scope and turns it into a cell.
                scope_find_or_add_id(scope, QN_QSTR___class__, ID_INFO_KIND_LOCAL, &added);
            }
            compile_load_id(comp, QN_QSTR___name__);
            compile_store_id(comp, QN_QSTR___module__);
            EMIT_ARG(load_const_str, scope->simple_name);
            compile_store_id(comp, QN_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            const id_info_t *id = scope_find(scope, QN_QSTR___class__);
            // If a method refers to __class__, the body returns the cell so that the finished
            // class can be put into it. Otherwise it returns None.
            if (id != nullptr && id->kind == ID_INFO_KIND_CELL) {
                compile_load_cell(comp, id);
            } else {
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
            }
            EMIT(return_value);
            break;
        }
        default: {
            // A comprehension: its one parameter is the first iterable (an
            // iterator for a generator expression).
            pns_t *pns = as_struct(pn);
            pns_t *comp_for = as_struct(pns->nodes[1]);
            if (pass == QN_PASS_SCOPE) {
                bool added;
                id_info_t *id = scope_find_or_add_id(scope, QN_QSTR_, ID_INFO_KIND_LOCAL, &added);
                id->flags = ID_FLAG_IS_PARAM;
                // The iterable arrives as an argument because the first `for` of a comprehension
                // is evaluated in the enclosing scope.
                scope->num_pos_args = 1;
            }
            if (scope->kind == SCOPE_GEN_EXPR) {
                // The argument is an iterator already, so get_iter is not emitted. The nulls
                // around it give the stack the shape that the shared loop code expects.
                EMIT(load_null);
                compile_load_id(comp, QN_QSTR_);
                EMIT(load_null);
                EMIT(load_null);
            } else {
                EMIT_ARG(build, 0,
                    scope->kind == SCOPE_LIST_COMP   ? QN_EMIT_BUILD_LIST
                    : scope->kind == SCOPE_DICT_COMP ? QN_EMIT_BUILD_MAP
                                                     : QN_EMIT_BUILD_SET);
                compile_load_id(comp, QN_QSTR_);
                EMIT_ARG(get_iter, true);
            }
            // Emits the nested loops, conditions and item. For the list, set and dict forms the
            // collection built above is what remains on the stack to be returned; a generator
            // returns None.
            compile_comprehension_for(comp, comp_for, pns->nodes[0], (scope_kind_t)scope->kind, 0);
            if (scope->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
            }
            EMIT(return_value);
            break;
        }
    }
}

// Clean-up that runs however compilation ends.
struct compile_cleanup_t {
    nlr_jump_callback_node_t node;
    qn_parse_tree_t *tree;
};

// The node is the first member of the struct, so its address is that of the struct and the cast
// recovers the tree.
static void compile_cleanup(nlr_jump_callback_node_t *node) {
    compile_cleanup_t *cleanup = (compile_cleanup_t *)node;
    qn_parse_tree_clear(cleanup->tree);
}

}  // namespace qn_codegen

using namespace qn_codegen;

// Turns a parse tree into the raw code of its module. Every scope first gets its scope pass, then
// slots are assigned, and then each scope is measured and emitted. The tree is used up: it is
// cleared whether the function returns or raises.
qn_raw_code_t *qn_compile_raw_code(qn_parse_tree_t *tree, qstr source_file, bool is_repl,
                                   qn_module_context_t **context_out) {
    compile_cleanup_t cleanup;
    cleanup.tree = tree;
    // Registered before anything that can raise, so that running out of memory further down still
    // frees the tree.
    nlr_push_jump_callback(&cleanup.node, compile_cleanup);

    qn_module_context_t *context = (qn_module_context_t *)m_malloc(sizeof(qn_module_context_t));
    context->module.globals = QN_STATE_THREAD(dict_globals);

    compiler_t compiler;
    // Zeroing gives an empty scope list, no current scope and no error. The loops below rely on a
    // zeroed compile_error comparing equal to QN_OBJ_NULL.
    memset(&compiler, 0, sizeof(compiler));
    compiler_t *comp = &compiler;
    comp->is_repl = is_repl;
    comp->source_file = source_file;
    qn_emit_common_init(&comp->emit_common, source_file);
    comp->emit = qn_emit_bc_new(&comp->emit_common);

    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, tree->root, QN_EMIT_OPT_NONE);

    // Scope passes; scopes found along the way are appended to the list and
    // reached by this loop in turn.
    unsigned max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == QN_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, QN_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            // Names only loaded here are looked up in the enclosing functions, whose own scope
            // passes are finished by now. One that is found there becomes free here; the others
            // stay globals.
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    // A separate loop, because an inner scope can turn a name of an outer one into a cell. Slots
    // may be assigned only when no kind can change any more.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == QN_OBJ_NULL; s = s->next) {
        if (!scope_compute_locals(s)) {
            compile_syntax_error(comp, s->pn, QN_ERROR_TEXT("too many names in one scope"));
        }
    }
    // The emitter needs room for the labels of the largest scope, and it needs it before the first
    // pass that records label positions.
    qn_emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == QN_OBJ_NULL; s = s->next) {
        qn_emit_pass_result_t result = QN_EMIT_PASS_DONE;
        // The passes go in order, stack size, code size, emit. Only the emit pass can be repeated:
        // when the emitter answers REPEAT, pass is not advanced and the scope is walked again.
        for (int pass = QN_PASS_STACK_SIZE; pass <= QN_PASS_EMIT && comp->compile_error == QN_OBJ_NULL;) {
            compile_scope(comp, s, pass);
            result = qn_emit_bc_end_pass(comp->emit);
            // Catches an error raised while finishing the pass, after the last node was compiled
            // and so past the check in compile_node.
            if (comp->emit_common.error != nullptr) {
                compile_syntax_error(comp, s->pn, comp->emit_common.error);
            }
            if (pass < QN_PASS_EMIT || result != QN_EMIT_PASS_REPEAT) {
                ++pass;
            }
        }
        if (result == QN_EMIT_PASS_OVERFLOW) {
            compile_error_at(comp, s->pn, &qn_type_RuntimeError, QN_ERROR_TEXT("bytecode overflow"));
        }
    }

    if (comp->compile_error != QN_OBJ_NULL) {
        scope_t *where = comp->scope_cur;
        // An error without a line falls back to the line on which the scope being compiled is
        // defined.
        if (comp->compile_error_line == 0 && where != nullptr && qn_parse_node_is_struct(where->pn)) {
            comp->compile_error_line = as_struct(where->pn)->source_line;
        }
        qn_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
            where != nullptr ? where->simple_name : QN_QSTR__lt_module_gt_);
        // The error is copied out and the clean-up run by hand before raising, so the tree is gone
        // by the time a handler sees the exception.
        qn_obj_t error = comp->compile_error;
        nlr_pop_jump_callback(true);
        nlr_raise(error);
    }

    qn_emit_common_fill_context(&comp->emit_common, context);
    // Taken before the scopes are freed below, since the pointer is kept in the module's scope.
    qn_raw_code_t *rc = module_scope->raw_code;
    qn_emit_bc_free(comp->emit);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // The link is read first, because scope_free gives up the memory that holds it.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    nlr_pop_jump_callback(true);
    *context_out = context;
    return rc;
}
