// The code generator's expressions: conditions, assignment targets,
// operators, calls, displays and comprehensions.  The rules of the walk
// and the stack discipline are those described in compile.cpp.
#include "py/compile_internal.h"

#include "py/gc.h"
#include "py/runtime.h"

namespace qn_codegen {

// Conditions: jumps to label when pn's truth equals jump_if, without
// materialising booleans for and, or and not.
void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, unsigned label) {
    // Nested and, or and not recurse here without going through compile_node, so this function
    // makes its own machine-stack check and very deep nesting ends in RuntimeError.
    qn_cstack_check();
    // A constant condition emits no test. A false one gives a plain jump when jump_if is false,
    // and otherwise nothing, so control falls through. The constant true case below is its mirror
    // image.
    if (qn_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (qn_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (qn_parse_node_is_struct(pn)) {
        pns_t *pns = as_struct(pn);
        size_t n = num_nodes(pns);
        unsigned kind = struct_kind(pns);
        if (kind == RULE_or_test || kind == RULE_and_test) {
            // For `or`, any true operand decides; for `and`, any false one.
            bool decides = kind == RULE_or_test;
            // When the deciding truth is also the one to jump on, each operand can go straight to
            // label. For `a or b` with jump_if true, a true a jumps, then a true b jumps, and
            // otherwise control falls through.
            if (jump_if == decides) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here a deciding operand means that the jump must not happen, so it skips to
                // label2, just past the test. For `a or b` with jump_if false, a true a goes to
                // label2 without evaluating b, and only a false b jumps to label.
                unsigned label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], decides, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, label2);
            }
            return;
        }
        // Inverting jump_if gives the effect of `not` with no unary operation emitted.
        if (kind == RULE_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Anything else is evaluated to one value, which pop_jump_if removes whether or not it jumps,
    // so both paths go on with the same stack depth.
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// Assignment targets.


// Compiles the object and all trailers but the last of an atom_expr_normal
// node; returns the last trailer.
pn_t compile_atom_expr_head(compiler_t *comp, pns_t *pns) {
    // Each trailer replaces the object on top of the stack with its result. For a.b[c].d the code
    // loads a, applies .b and [c], and returns the .d node for the caller to store to or load
    // from.
    compile_node(comp, pns->nodes[0]);
    pn_t trailers = pns->nodes[1];
    if (is_kind(trailers, RULE_atom_expr_trailers)) {
        pns_t *list = as_struct(trailers);
        size_t n = num_nodes(list);
        for (size_t i = 0; i + 1 < n; ++i) {
            compile_node(comp, list->nodes[i]);
        }
        return list->nodes[n - 1];
    }
    // A single trailer stands in the node directly, without a list around it.
    return trailers;
}

// A subscript or attribute target: the object (and index) are compiled, and
// the store or augmented load is emitted.
static void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t kind) {
    pn_t last;
    // The last trailer is only looked up here. Compiling the head again would evaluate the object
    // a second time and repeat its side effects.
    if (kind == ASSIGN_AUG_STORE) {
        // The object and index are still on the stack from the load.
        last = pns->nodes[1];
        if (is_kind(last, RULE_atom_expr_trailers)) {
            pns_t *list = as_struct(last);
            last = list->nodes[num_nodes(list) - 1];
        }
    } else {
        last = compile_atom_expr_head(comp, pns);
    }
    if (is_kind(last, RULE_trailer_bracket)) {
        // The stack holds object, index, result. rot_three moves the result below the other two,
        // giving the order value, object, index that a subscript store takes.
        if (kind == ASSIGN_AUG_STORE) {
            EMIT(rot_three);
            EMIT_ARG(subscr, QN_EMIT_ATTR_STORE);
        } else {
            compile_node(comp, as_struct(last)->nodes[0]);
            // The duplicated object and index stay under the loaded item, so that the later
            // ASSIGN_AUG_STORE call finds them. In x[f()] += 1 this makes f run once.
            if (kind == ASSIGN_AUG_LOAD) {
                EMIT(dup_top_two);
                EMIT_ARG(subscr, QN_EMIT_ATTR_LOAD);
            } else {
                EMIT_ARG(subscr, QN_EMIT_ATTR_STORE);
            }
        }
        return;
    }
    if (is_kind(last, RULE_trailer_period)) {
        qstr attr = id_qstr(as_struct(last)->nodes[0]);
        // As with subscripts, one copy of the object is used up by the load and the other waits
        // for the store.
        if (kind == ASSIGN_AUG_LOAD) {
            EMIT(dup_top);
            EMIT_ARG(attr, attr, QN_EMIT_ATTR_LOAD);
        } else {
            // The stack holds object, result, but an attribute store wants the object on top, as
            // it is in a plain assignment, where the value was pushed first.
            if (kind == ASSIGN_AUG_STORE) {
                EMIT(rot_two);
            }
            EMIT_ARG(attr, attr, QN_EMIT_ATTR_STORE);
        }
        return;
    }
    // The last trailer is a call, as in f() = 1, which gives no place to store to.
    compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("can't assign to expression"));
}

// Unpacks into the targets nodes[0..n).
static void c_assign_tuple(compiler_t *comp, pn_t pn, size_t n, const pn_t *nodes) {
    // star is the index of the starred target, with n standing for none. The whole list is checked
    // before any code is emitted for it.
    size_t star = n;
    for (size_t i = 0; i < n; ++i) {
        if (is_kind(nodes[i], RULE_star_expr)) {
            if (star != n) {
                compile_syntax_error(comp, nodes[i], QN_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star == n) {
        // Without a star the sequence must give exactly n items. With one, the operands are the
        // counts of targets before and after it: a, *b, c, d has n = 4 and star = 1, so unpack_ex
        // gets 1 and 2.
        EMIT_ARG(unpack_sequence, n);
    } else {
        EMIT_ARG(unpack_ex, star, n - star - 1);
    }
    // The unpacked items are taken off the stack one by one, in source order. Each target may
    // itself be a nested list, which c_assign unpacks in turn.
    for (size_t i = 0; i < n; ++i) {
        if (i == star) {
            // The star is stripped here because c_assign refuses a star_expr node.
            c_assign(comp, as_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// True when a testlist_comp holds a comprehension rather than items.
bool is_comprehension(pns_t *pns) {
    return num_nodes(pns) == 2 && is_kind(pns->nodes[1], RULE_comp_for);
}

// Emits the code that binds a target. With ASSIGN_STORE the value is already on the stack and is
// consumed. An augmented assignment calls this twice for the same target: ASSIGN_AUG_LOAD pushes
// the current value, and ASSIGN_AUG_STORE stores the result once the operator has been applied.
void c_assign(compiler_t *comp, pn_t pn, assign_kind_t kind) {
    qn_cstack_check();
    if (qn_parse_node_is_id(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, id_qstr(pn));
        } else {
            compile_store_id(comp, id_qstr(pn));
        }
        return;
    }
    if (!qn_parse_node_is_struct(pn)) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("can't assign to expression"));
        return;
    }
    pns_t *pns = as_struct(pn);
    unsigned rule = struct_kind(pns);
    // This comes before the check on kind because attributes and subscripts are the only targets
    // other than names that augmented assignment accepts.
    if (rule == RULE_atom_expr_normal) {
        c_assign_atom_expr(comp, pns, kind);
        return;
    }
    if (kind != ASSIGN_STORE) {
        // Augmented assignment takes a name, an attribute or a subscript.
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("can't assign to expression"));
        return;
    }
    switch (rule) {
        case RULE_testlist_star_expr:
        case RULE_exprlist:
        case RULE_testlist:
            c_assign_tuple(comp, pn, num_nodes(pns), pns->nodes);
            return;
        case RULE_atom_paren:
        case RULE_atom_bracket: {
            pn_t inner = pns->nodes[0];
            // An empty () or [] is a valid target that unpacks a sequence of no items.
            if (qn_parse_node_is_null(inner)) {
                c_assign_tuple(comp, pn, 0, nullptr);
            } else if (is_kind(inner, RULE_testlist_comp)) {
                pns_t *items = as_struct(inner);
                // A comprehension has the same node type as a list of items, so it must be told
                // apart here. The break leads to the error at the end.
                if (is_comprehension(items)) {
                    break;
                }
                c_assign_tuple(comp, pn, num_nodes(items), items->nodes);
            } else if (rule == RULE_atom_bracket) {
                // Brackets around one target still unpack: [a] = x needs a sequence of one item.
                // Parentheses only group, so (a) = x is the same as a = x.
                c_assign_tuple(comp, pn, 1, &pns->nodes[0]);
            } else {
                c_assign(comp, inner, kind);
            }
            return;
        }
        default:
            break;
    }
    compile_syntax_error(comp, pn, QN_ERROR_TEXT("can't assign to expression"));
}

// Expressions.

static void compile_namedexpr_helper(compiler_t *comp, pn_t target, pn_t value) {
    // Shared by := as an expression and := as a call argument. It works out which scope owns the
    // name, then emits the value and the store.
    if (!qn_parse_node_is_id(target)) {
        compile_syntax_error(comp, target, QN_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr qst = id_qstr(target);
    scope_t *scope = comp->scope_cur;
    // Name kinds are settled in the scope pass. Later passes only use the result, so this block
    // must not run again.
    if (comp->pass == QN_PASS_SCOPE && scope_kind_is_comprehension(scope->kind)) {
        // The name belongs to the scope around the comprehensions.
        scope_t *outer = scope->parent;
        // Comprehensions can be nested, so the search goes up until it reaches a scope of another
        // kind, the one that will own the name.
        while (scope_kind_is_comprehension(outer->kind)) {
            outer = outer->parent;
        }
        id_info_t *outer_id = scope_find(outer, qst);
        bool added;
        // A name new to the comprehension starts as an implicit global and is given its real kind
        // below. A null result means that the scope can hold no more names.
        id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
        if (id == nullptr) {
            compile_syntax_error(comp, target, QN_ERROR_TEXT("too many names in one scope"));
            return;
        }
        // The name is already local to the comprehension, as the loop variable is in [(i := 0) for
        // i in x]. It can't belong to the outer scope as well.
        if (id->kind == ID_INFO_KIND_LOCAL) {
            compile_syntax_error(comp, target, QN_ERROR_TEXT("identifier redefined as nonlocal"));
            return;
        }
        if (outer->kind == SCOPE_CLASS) {
            compile_syntax_error(comp, target, QN_ERROR_TEXT("assignment expression in a comprehension in a class body"));
            return;
        }
        // At module level, or where the owning scope declares the name global, the comprehension
        // stores to the global directly and no closure is needed.
        if ((outer_id != nullptr && outer_id->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) || outer->kind == SCOPE_MODULE) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        } else if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            // The owning scope must hold the name as its own local. It is added if absent. If it
            // was only read so far, and so counted as an implicit global, it is turned into a
            // local, since := now binds it there.
            if (outer_id == nullptr) {
                outer_id = scope_find_or_add_id(outer, qst, ID_INFO_KIND_LOCAL, &added);
            } else if (outer_id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                outer_id->kind = ID_INFO_KIND_LOCAL;
            }
            // This links the comprehension's name to the outer local, so it has to come after that
            // local has been set up.
            scope_check_to_close_over(scope, id);
        }
    }
    compile_node(comp, value);
    // The store consumes one copy and the other is left as the value of the whole expression.
    EMIT(dup_top);
    compile_store_id(comp, qst);
}

void compile_namedexpr(compiler_t *comp, pns_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// In `x if c else y` the first node is x, and the second holds c and y. The condition is emitted
// first, although it comes second in the source.
void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    pns_t *rest = as_struct(pns->nodes[1]);
    unsigned l_fail = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, rest->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    // Emission is linear, so the tracked depth still counts x here, while at run time the jump to
    // l_fail arrives without it. Taking 1 off makes both branches reach l_end with one value.
    EMIT_ARG(adjust_stack_size, -1);
    compile_node(comp, rest->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

// The result is an operand, not a boolean. jump_if_or_pop keeps a deciding operand and jumps to
// l_end, or else pops it before the next one is evaluated. Every path therefore arrives at l_end
// with exactly one value.
void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    bool is_or = struct_kind(pns) == RULE_or_test;
    unsigned l_end = comp_next_label(comp);
    size_t n = num_nodes(pns);
    for (size_t i = 0; i + 1 < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(jump_if_or_pop, is_or, l_end);
    }
    compile_node(comp, pns->nodes[n - 1]);
    EMIT_ARG(label_assign, l_end);
}

void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, QN_UNARY_OP_NOT);
}

// Maps an operator node to its binary operation. `in` is a keyword token and is handled apart. The
// symbol tokens from QN_TOKEN_OP_LESS on must keep the same order as the operations from
// QN_BINARY_OP_LESS on, since only the offset is carried over.
static qn_binary_op_t comparison_op(pn_t pn) {
    if (qn_parse_node_is_token(pn)) {
        uintptr_t tok = qn_parse_node_leaf_arg(pn);
        if (tok == QN_TOKEN_KW_IN) {
            return QN_BINARY_OP_IN;
        }
        return (qn_binary_op_t)(QN_BINARY_OP_LESS + (tok - QN_TOKEN_OP_LESS));
    }
    if (is_kind(pn, RULE_comp_op_not_in)) {
        return QN_BINARY_OP_NOT_IN;
    }
    // `is`, or `is not` when the optional `not` is there.
    return qn_parse_node_is_null(as_struct(pn)->nodes[0]) ? QN_BINARY_OP_IS : QN_BINARY_OP_IS_NOT;
}

// Operands sit at even indexes and operators at odd ones, so three nodes are a single comparison
// and five are a chain of two.
void compile_comparison(compiler_t *comp, pns_t *pns) {
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    if (n == 3) {
        compile_node(comp, pns->nodes[2]);
        EMIT_ARG(binary_op, comparison_op(pns->nodes[1]));
        return;
    }
    // a < b < c: b is kept for the next comparison; a false one ends the
    // chain with its result.
    unsigned l_fail = comp_next_label(comp);
    for (size_t i = 1; i + 2 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        // With a and b on the stack, dup_top gives a, b, b and rot_three gives b, a, b. The
        // comparison uses the upper two and leaves b, result, so b is evaluated once but compared
        // twice.
        EMIT(dup_top);
        EMIT(rot_three);
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        // A false result stays on the stack and jumps with b still under it. A true one is popped,
        // leaving b as the left operand of the next comparison.
        EMIT_ARG(jump_if_or_pop, false, l_fail);
    }
    compile_node(comp, pns->nodes[n - 1]);
    EMIT_ARG(binary_op, comparison_op(pns->nodes[n - 2]));
    unsigned l_end = comp_next_label(comp);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    // The path that falls through ends with one value, but a jump to l_fail arrives with two, the
    // kept operand and the false result. The count is raised to match, then rot_two and pop_top
    // drop the operand.
    EMIT_ARG(adjust_stack_size, 1);
    EMIT(rot_two);
    EMIT(pop_top);
    EMIT_ARG(label_assign, l_end);
}

// c_assign_tuple strips the star from targets itself and calls have a node type of their own for *
// arguments, so neither of them comes here.
void compile_star_expr(compiler_t *comp, pns_t *pns) {
    compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("*x must be assignment target"));
}

void compile_binary_op_list(compiler_t *comp, pns_t *pns) {
    static const qn_binary_op_t ops[] = {QN_BINARY_OP_OR, QN_BINARY_OP_XOR, QN_BINARY_OP_AND};
    // The rule numbers from RULE_expr on must be consecutive and in the order of this table,
    // because the node's kind is used as an index into it.
    qn_binary_op_t op = ops[struct_kind(pns) - RULE_expr];
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < num_nodes(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

// Operands and operators alternate. Applying each operator as soon as its right operand is loaded
// makes the chain group to the left: a - b + c becomes (a - b) + c.
void compile_operator_list(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < num_nodes(pns); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        // The operator's number is its token kind minus 36.
        EMIT_ARG(binary_op, (qn_binary_op_t)(qn_parse_node_leaf_arg(pns->nodes[i]) - 36));
    }
}

// The operator is the first node and the operand the second. Any token other than plus or minus is
// taken as inversion.
void compile_factor_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[1]);
    uintptr_t tok = qn_parse_node_leaf_arg(pns->nodes[0]);
    EMIT_ARG(unary_op, tok == QN_TOKEN_OP_PLUS    ? QN_UNARY_OP_POSITIVE
                       : tok == QN_TOKEN_OP_MINUS ? QN_UNARY_OP_NEGATIVE
                                                  : QN_UNARY_OP_INVERT);
}

// Base and exponent are pushed in source order, and the operator then combines the two.
void compile_power(compiler_t *comp, pns_t *pns) {
    compile_generic_all_nodes(comp, pns);
    EMIT_ARG(binary_op, QN_BINARY_OP_POWER);
}

// Calls.

static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);

// Compiles the arguments of a call of the object already on the stack
// (with n_positional_extra positional arguments before them) and emits the
// call.  Positional and * arguments come first, then keyword and **
// arguments, each group in source order.
void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra) {
    pn_t *args;
    size_t n = qn_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    unsigned star_flags = 0;
    qn_uint_t star_bitmap = 0;
    bool seen_keyword = false;
    bool seen_dbl_star = false;

    // The first pass over the arguments compiles the positional and * ones and checks their order.
    // Keyword and ** arguments are only noted here and compiled by the second loop.
    for (size_t i = 0; i < n; ++i) {
        pn_t arg = args[i];
        if (is_kind(arg, RULE_arglist_dbl_star)) {
            seen_dbl_star = true;
            continue;
        }
        if (is_kind(arg, RULE_argument)) {
            pns_t *a = as_struct(arg);
            // An unparenthesised generator expression is the call's only
            // argument.
            if (is_kind(a->nodes[1], RULE_comp_for) && (n > 1 || n_positional_extra > 0)) {
                compile_syntax_error(comp, arg, QN_ERROR_TEXT("Generator expression must be parenthesized"));
                return;
            }
            // This is a plain name=value argument. A generator expression or a := has the same
            // node type but counts as positional, so those two go on.
            if (!is_kind(a->nodes[1], RULE_comp_for) && !is_kind(a->nodes[1], RULE_argument_3)) {
                seen_keyword = true;
                continue;
            }
        }
        // A * argument may follow a keyword, as seen_keyword isn't tested here. In f(k=g(), *h())
        // h is therefore called before g.
        if (is_kind(arg, RULE_arglist_star)) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, arg, QN_ERROR_TEXT("* arg after **"));
                return;
            }
            // The bitmap of * arguments is a small integer.
            if (n_positional > 29) {
                compile_syntax_error(comp, arg, QN_ERROR_TEXT("too many args"));
                return;
            }
            star_flags = QN_EMIT_STAR_FLAG;
            // Bit i is set when positional argument i is to be unpacked. For f(a, *b, c) only bit
            // 1 is set, so the bitmap is 2.
            star_bitmap |= (qn_uint_t)1 << n_positional;
            compile_node(comp, as_struct(arg)->nodes[0]);
            ++n_positional;
            continue;
        }
        if (seen_dbl_star) {
            compile_syntax_error(comp, arg, QN_ERROR_TEXT("positional arg after **"));
            return;
        }
        if (seen_keyword) {
            compile_syntax_error(comp, arg, QN_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        if (is_kind(arg, RULE_argument)) {
            pns_t *a = as_struct(arg);
            if (is_kind(a->nodes[1], RULE_comp_for)) {
                // The argument node is laid out as element and comp_for, just what
                // compile_comprehension expects.
                compile_comprehension(comp, a, SCOPE_GEN_EXPR);
            } else {
                compile_namedexpr_helper(comp, a->nodes[0], as_struct(a->nodes[1])->nodes[0]);
            }
        } else {
            compile_node(comp, arg);
        }
        ++n_positional;
    }
    for (size_t i = 0; i < n; ++i) {
        pn_t arg = args[i];
        if (is_kind(arg, RULE_arglist_dbl_star)) {
            star_flags = QN_EMIT_STAR_FLAG;
            // Keyword arguments are passed as name and value pairs. A null in the name's place
            // marks the value as a mapping to unpack, and the pair counts once in n_keyword
            // however many entries the mapping has.
            EMIT(load_null);
            compile_node(comp, as_struct(arg)->nodes[0]);
            ++n_keyword;
        } else if (is_kind(arg, RULE_argument)) {
            pns_t *a = as_struct(arg);
            // These were already compiled as positional arguments by the first loop.
            if (is_kind(a->nodes[1], RULE_comp_for) || is_kind(a->nodes[1], RULE_argument_3)) {
                continue;
            }
            if (!qn_parse_node_is_id(a->nodes[0])) {
                compile_syntax_error(comp, arg, QN_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            // Both nodes are names, so comparing the nodes compares the names. Earlier := and
            // generator arguments are left out, because a leading name there is no keyword: f(a :=
            // 1, a=2) is accepted here.
            for (size_t j = 0; j < i; ++j) {
                if (is_kind(args[j], RULE_argument) && as_struct(args[j])->nodes[0] == a->nodes[0]
                    && !is_kind(as_struct(args[j])->nodes[1], RULE_comp_for)
                    && !is_kind(as_struct(args[j])->nodes[1], RULE_argument_3)) {
                    compile_syntax_error(comp, arg, QN_ERROR_TEXT("keyword argument repeated"));
                    return;
                }
            }
            EMIT_ARG(load_const_str, id_qstr(a->nodes[0]));
            compile_node(comp, a->nodes[1]);
            ++n_keyword;
        }
    }
    // The bitmap goes on top of all the arguments, and only when the flag tells the call to expect
    // it. A call with ** but no * still pushes a bitmap, of value 0.
    if (star_flags) {
        EMIT_ARG(load_const_small_int, (qn_int_t)star_bitmap);
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, pns_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, QN_EMIT_ATTR_LOAD);
}

void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    EMIT_ARG(attr, id_qstr(pns->nodes[0]), QN_EMIT_ATTR_LOAD);
}

// OrderedDict({k: v, ...}): the pairs are stored one by one into the result
// of OrderedDict(), so that their order is kept.  The name may be bound to
// anything, so each pair goes through an item assignment, which any object
// either supports or refuses with an error.
static bool compile_ordered_dict(compiler_t *comp, pns_t *pns, pn_t *trailers) {
    // Reads trailers[0], so the expression must have at least one trailer. Only the first is
    // handled here, and the caller carries on with the rest.
    if (!qn_parse_node_is_id(pns->nodes[0]) || id_qstr(pns->nodes[0]) != QN_QSTR_OrderedDict
        || !is_kind(trailers[0], RULE_trailer_paren)) {
        return false;
    }
    pn_t arg = as_struct(trailers[0])->nodes[0];
    if (!is_kind(arg, RULE_atom_brace)) {
        return false;
    }
    pn_t inner = as_struct(arg)->nodes[0];
    pn_t first = QN_PARSE_NODE_NULL;
    pn_t *rest = nullptr;
    size_t n_rest = 0;
    // Three shapes qualify: one pair, a list made up of pairs only, and an empty {}. Sets,
    // comprehensions and ** entries return false and are compiled as an ordinary call.
    if (is_kind(inner, RULE_dictorsetmaker_item)) {
        first = inner;
    } else if (is_kind(inner, RULE_dictorsetmaker)) {
        pns_t *maker = as_struct(inner);
        if (!is_kind(maker->nodes[0], RULE_dictorsetmaker_item) || !is_kind(maker->nodes[1], RULE_dictorsetmaker_list)) {
            return false;
        }
        first = maker->nodes[0];
        n_rest = qn_parse_node_extract_list(&as_struct(maker->nodes[1])->nodes[0], RULE_dictorsetmaker_list2, &rest);
        for (size_t i = 0; i < n_rest; ++i) {
            if (!is_kind(rest[i], RULE_dictorsetmaker_item)) {
                return false;
            }
        }
    } else if (!qn_parse_node_is_null(inner)) {
        return false;
    }
    // Nothing is emitted before this point, so each false return above lets the caller compile the
    // expression from the start.
    compile_load_id(comp, QN_QSTR_OrderedDict);
    EMIT_ARG(call_function, 0, 0, 0);
    size_t n = (qn_parse_node_is_null(first) ? 0 : 1) + n_rest;
    for (size_t i = 0; i < n; ++i) {
        pns_t *pair = as_struct(i == 0 ? first : rest[i - 1]);
        // With the result d duplicated, the stack is d, d, key, value. rot_three makes it d,
        // value, d, key, the store takes the upper three, and d remains for the next pair.
        EMIT(dup_top);
        compile_node(comp, pair->nodes[0]);
        compile_node(comp, pair->nodes[1]);
        EMIT(rot_three);
        EMIT_ARG(subscr, QN_EMIT_ATTR_STORE);
    }
    return true;
}

// super() in a method: super, the __class__ cell's class and the first
// parameter.  Returns false when the function has no parameter.
static bool compile_super_args(compiler_t *comp, pn_t pn) {
    compile_load_id(comp, QN_QSTR_super);
    compile_load_id(comp, QN_QSTR___class__);
    scope_t *scope = comp->scope_cur;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        // The first parameter that is neither * nor ** counts as self, whatever its name is.
        if ((id->flags & ID_FLAG_IS_PARAM) && !(id->flags & (ID_FLAG_IS_STAR_PARAM | ID_FLAG_IS_DBL_STAR_PARAM))) {
            compile_load_id(comp, id->qst);
            return true;
        }
    }
    compile_syntax_error(comp, pn, QN_ERROR_TEXT("super() can't find self"));
    return false;
}

void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    pn_t *trailers;
    size_t n = qn_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
    size_t i = 0;
    // i counts the trailers already dealt with, so that the loop at the end starts at the first
    // one left.
    if (compile_ordered_dict(comp, pns, trailers)) {
        i = 1;
    } else if (qn_parse_node_is_id(pns->nodes[0]) && id_qstr(pns->nodes[0]) == QN_QSTR_super
               && comp->scope_cur->kind == SCOPE_FUNCTION && is_kind(trailers[0], RULE_trailer_paren)
               && qn_parse_node_is_null(as_struct(trailers[0])->nodes[0])) {
        if (!compile_super_args(comp, (pn_t)pns)) {
            return;
        }
        // super().name(args) is looked up straight from the three values on the stack, with no
        // call of super, and uses up three trailers. In other uses super is called with the class
        // and self as its two arguments.
        if (n >= 3 && is_kind(trailers[1], RULE_trailer_period) && is_kind(trailers[2], RULE_trailer_paren)) {
            EMIT_ARG(load_method, id_qstr(as_struct(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, as_struct(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    for (; i < n; ++i) {
        if (i + 1 < n && is_kind(trailers[i], RULE_trailer_period) && is_kind(trailers[i + 1], RULE_trailer_paren)) {
            // obj.name(args) calls through LOAD_METHOD.
            EMIT_ARG(load_method, id_qstr(as_struct(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, as_struct(trailers[i + 1])->nodes[0], true, 0);
            // Together with the loop's own step this passes over both the attribute and the call.
            ++i;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// A comprehension has a scope kind of its own, so an await in its element is refused even within
// an async function. Its first iterable is compiled in the surrounding scope and may contain one.
void compile_atom_expr_await(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("'await' outside function"));
        return;
    }
    if (!(comp->scope_cur->scope_flags & QN_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("'await' outside async function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    compile_await_top(comp);
}

// Displays.

void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    pn_t inner = pns->nodes[0];
    if (qn_parse_node_is_null(inner)) {
        EMIT_ARG(build, 0, QN_EMIT_BUILD_TUPLE);
    } else if (is_kind(inner, RULE_testlist_comp)) {
        pns_t *items = as_struct(inner);
        if (is_comprehension(items)) {
            compile_comprehension(comp, items, SCOPE_GEN_EXPR);
        } else {
            compile_generic_tuple(comp, items);
        }
    } else {
        // Parentheses around a single expression only group it, so no tuple is built.
        compile_node(comp, inner);
    }
}

void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    pn_t inner = pns->nodes[0];
    if (qn_parse_node_is_null(inner)) {
        EMIT_ARG(build, 0, QN_EMIT_BUILD_LIST);
    } else if (is_kind(inner, RULE_testlist_comp)) {
        pns_t *items = as_struct(inner);
        if (is_comprehension(items)) {
            compile_comprehension(comp, items, SCOPE_LIST_COMP);
        } else {
            // The first item is passed apart from the others: [a, b, c] gives a, then a pointer to
            // b with a count of 2.
            compile_display_items(comp, items->nodes[0], items->nodes + 1, num_nodes(items) - 1, QN_EMIT_BUILD_LIST);
        }
    } else {
        compile_display_items(comp, inner, nullptr, 0, QN_EMIT_BUILD_LIST);
    }
}

// A key and its value, in source order, left as (value, key) for STORE_MAP
// and STORE_COMP.  A constant key needs no reordering.
static void compile_key_value(compiler_t *comp, pns_t *pair) {
    if (qn_parse_node_is_const(pair->nodes[0])) {
        compile_node(comp, pair->nodes[1]);
        compile_node(comp, pair->nodes[0]);
    } else {
        compile_node(comp, pair->nodes[0]);
        compile_node(comp, pair->nodes[1]);
        EMIT(rot_two);
    }
}

// A key:value pair or a **mapping: an entry only a dict display can hold.
static bool is_dict_entry(pn_t pn) {
    return is_kind(pn, RULE_dictorsetmaker_item) || is_kind(pn, RULE_dictorsetmaker_dbl_star);
}

// Tells apart four forms that share the braces: an empty dict, a comprehension, a dict display and
// a set display.
void compile_atom_brace(compiler_t *comp, pns_t *pns) {
    pn_t inner = pns->nodes[0];
    if (qn_parse_node_is_null(inner)) {
        EMIT_ARG(build, 0, QN_EMIT_BUILD_MAP);
        return;
    }
    pn_t first = inner;
    pn_t *rest = nullptr;
    size_t n_rest = 0;
    if (is_kind(inner, RULE_dictorsetmaker)) {
        pns_t *maker = as_struct(inner);
        if (is_kind(maker->nodes[1], RULE_comp_for)) {
            compile_comprehension(comp, maker,
                is_kind(maker->nodes[0], RULE_dictorsetmaker_item) ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
            return;
        }
        first = maker->nodes[0];
        n_rest = qn_parse_node_extract_list(&as_struct(maker->nodes[1])->nodes[0], RULE_dictorsetmaker_list2, &rest);
    }
    // The first entry decides between dict and set, and all the others must agree. {1: 2, 3} fails
    // at the 3 before any entry has been compiled.
    bool is_dict = is_dict_entry(first);
    size_t n = 1 + n_rest;
    for (size_t i = 0; i < n_rest; ++i) {
        if (is_dict_entry(rest[i]) != is_dict) {
            compile_syntax_error(comp, rest[i], is_dict ? QN_ERROR_TEXT("expecting key:value for dict")
                                                        : QN_ERROR_TEXT("expecting just a value for set"));
            return;
        }
    }
    if (is_dict) {
        // The map is created first and the entries are added to it one at a time in source order.
        // n counts a **mapping as one entry, whatever its size.
        EMIT_ARG(build, n, QN_EMIT_BUILD_MAP);
        for (size_t i = 0; i < n; ++i) {
            pn_t entry = i == 0 ? first : rest[i - 1];
            if (is_kind(entry, RULE_dictorsetmaker_dbl_star)) {
                compile_node(comp, as_struct(entry)->nodes[0]);
                EMIT_ARG(extend_comp, QN_BC_COMP_DICT, 1);
            } else {
                compile_key_value(comp, as_struct(entry));
                EMIT(store_map);
            }
        }
    } else {
        compile_display_items(comp, first, rest, n_rest, QN_EMIT_BUILD_SET);
    }
}

// Dict displays, dict comprehensions and the OrderedDict form take their pairs apart themselves
// and don't come here.
void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    // A key:value pair outside a dict display.
    compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("expecting just a value for set"));
}

// Slices: a subscript_2 node is start plus a subscript_3 node; a lone
// subscript_3 node has no start.
void compile_subscript(compiler_t *comp, pns_t *pns) {
    // A missing start or stop is pushed as None, while a missing step is left out and the slice is
    // built from two values. So x[::2] pushes None, None, 2 and builds from three, and x[1:]
    // pushes 1, None and builds from two.
    pns_t *colon_part = pns;
    if (struct_kind(pns) == RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        colon_part = as_struct(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
    }
    pn_t after = colon_part->nodes[0];
    if (qn_parse_node_is_null(after)) {
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
        EMIT_ARG(build, 2, QN_EMIT_BUILD_SLICE);
    } else if (is_kind(after, RULE_subscript_3c)) {
        // a::step
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
        pn_t step = as_struct(after)->nodes[0];
        if (qn_parse_node_is_null(step)) {
            EMIT_ARG(build, 2, QN_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            EMIT_ARG(build, 3, QN_EMIT_BUILD_SLICE);
        }
    } else if (is_kind(after, RULE_subscript_3d)) {
        compile_node(comp, as_struct(after)->nodes[0]);
        pn_t step = as_struct(as_struct(after)->nodes[1])->nodes[0];
        if (qn_parse_node_is_null(step)) {
            EMIT_ARG(build, 2, QN_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            EMIT_ARG(build, 3, QN_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(comp, after);
        EMIT_ARG(build, 2, QN_EMIT_BUILD_SLICE);
    }
}

void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    scope_t *scope = comp->scope_cur;
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("'yield' outside function"));
        return;
    }
    // The flag is set in the scope pass, so it is already known when the later passes compile the
    // function from its start.
    if (comp->pass == QN_PASS_SCOPE) {
        scope->scope_flags |= QN_SCOPE_FLAG_GENERATOR;
    }
    pn_t arg = pns->nodes[0];
    if (qn_parse_node_is_null(arg)) {
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
        EMIT_ARG(yield, QN_EMIT_YIELD_VALUE);
    } else if (is_kind(arg, RULE_yield_arg_from)) {
        if (scope->scope_flags & QN_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (pn_t)pns, QN_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, as_struct(arg)->nodes[0]);
        // yield from works on an iterator, with None above it as the first value to send in.
        EMIT_ARG(get_iter, false);
        EMIT_ARG(load_const_tok, QN_EMIT_CONST_NONE);
        EMIT_ARG(yield, QN_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(yield, QN_EMIT_YIELD_VALUE);
    }
}

// The node's first slot holds the object itself, not a child node, so it must not be given to
// compile_node. Small integers and interned strings have load instructions of their own.
void compile_const_object(compiler_t *comp, pns_t *pns) {
    qn_obj_t obj = (qn_obj_t)pns->nodes[0];
    if (qn_obj_is_small_int(obj)) {
        EMIT_ARG(load_const_small_int, qn_obj_small_int_value(obj));
    } else if (qn_obj_is_qstr(obj)) {
        EMIT_ARG(load_const_str, qn_obj_qstr_value(obj));
    } else {
        EMIT_ARG(load_const_obj, obj);
    }
}

// Comprehensions.

// Makes the comprehension function of pns (element, comp_for) and calls it
// with the first iterable, evaluated here.
static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    pns_t *comp_for = as_struct(pns->nodes[1]);
    // The scope is created once and kept in the fourth slot of the comp_for node, where the later
    // passes find it again.
    if (comp->pass == QN_PASS_SCOPE) {
        scope_t *scope = scope_new_and_link(comp, kind, (pn_t)pns, QN_EMIT_OPT_NONE);
        comp_for->nodes[3] = (pn_t)scope;
    }
    // The function has to be on the stack before its argument, the iterable, is evaluated.
    close_over_variables_etc(comp, scope_of(comp_for->nodes[3]), 0, 0);
    compile_node(comp, comp_for->nodes[1]);
    // A generator expression gets a ready iterator, so an object that can't be iterated fails here
    // and not at the first item. The other kinds are passed the iterable as it is.
    if (kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// One for clause (and what follows it) inside the comprehension function;
// for_depth counts the enclosing for clauses.
void compile_comprehension_for(compiler_t *comp, pns_t *comp_for, pn_t element, scope_kind_t kind,
                               size_t for_depth) {
    // Expects the clause's iterator on the stack. Each round stores an item in the target and then
    // runs the if clauses, an inner for clause or the element.
    unsigned l_top = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, comp_for->nodes[0], ASSIGN_STORE);
    pn_t iter = comp_for->nodes[2];
    // Walks along the clauses that follow. if clauses are handled in this loop, while an inner for
    // clause or the end of the chain leaves it.
    for (;;) {
        qn_cstack_check();
        if (qn_parse_node_is_null(iter)) {
            if (kind == SCOPE_GEN_EXPR) {
                compile_node(comp, element);
                EMIT_ARG(yield, QN_EMIT_YIELD_VALUE);
                // The resumed yield leaves the sent value on the stack. Without this pop the stack
                // would grow by one with each item.
                EMIT(pop_top);
            } else if (kind == SCOPE_DICT_COMP) {
                compile_key_value(comp, as_struct(element));
                // The collection lies below the loops' iterators, so the operand grows by 4 for
                // each enclosing for clause: 6 in the outermost one, 10 one level in. Lists and
                // sets start at 5, having one value on top where a dict has a value and a key.
                EMIT_ARG(store_comp, QN_BC_COMP_DICT, 6 + 4 * for_depth);
            } else {
                compile_node(comp, element);
                EMIT_ARG(store_comp, kind == SCOPE_LIST_COMP ? QN_BC_COMP_LIST : QN_BC_COMP_SET, 5 + 4 * for_depth);
            }
            break;
        }
        pns_t *clause = as_struct(iter);
        if (struct_kind(clause) == RULE_comp_if) {
            // A false condition goes straight on to the next item of the for clause that the
            // condition belongs to.
            c_if_cond(comp, clause->nodes[0], false, l_top);
            iter = clause->nodes[1];
            continue;
        }
        // A further for clause iterates with an iterator of its own.
        compile_node(comp, clause->nodes[1]);
        EMIT_ARG(get_iter, true);
        // The recursive call compiles all the remaining clauses and the element, so the loop ends
        // after it.
        compile_comprehension_for(comp, clause, element, kind, for_depth + 1);
        break;
    }
    // An inner clause that runs out of items falls through to this jump of the clause around it,
    // which then fetches its own next item.
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

}  // namespace qn_codegen
