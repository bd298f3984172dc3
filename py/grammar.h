// The grammar of the dialect as data: one line per rule, in rule-number
// order.  The parser builds its tables from this list; the code generator
// uses the rule numbers, which are therefore fixed.
//
//   RULE(name, kind, elements...)
//
// Kinds: OR(n) tries its n elements in turn and takes the first that
// matches; AND(n) needs all n in order; AND_IDENT(n) is an AND that
// collapses into its child when exactly one child is not null; AND_BLANK(n)
// is an AND whose node gets one extra null child, where the code generator
// keeps a scope.  LIST is items joined by separators, ONE_OR_MORE is items
// without separators, LIST_WITH_END allows a trailing separator.
// Elements: tok(kind) is a token, rule(name) a rule, opt_rule(name) a rule
// that may be absent (its result is then the null node).
#pragma once

// Operator precedence comes from nesting: or_test is built from and_test, and so on through
// comparison, expr, arith_expr and term down to power, so 1 + 2 * 3 puts 2 * 3 inside one term. In
// -2 ** 2, factor_2 takes the minus and its factor matches the whole power, giving -(2 ** 2). The
// number in OR, AND, AND_IDENT and AND_BLANK must equal the elements listed; the extra null child
// of AND_BLANK is not counted, so funcdef has 8. Backslashes join the list into one logical line
// before comments are removed, so a // comment inside it would swallow every rule after it.
#define QN_GRAMMAR(RULE, NO_GRAMMAR) \
    RULE(file_input, AND_IDENT(1), opt_rule(file_input_2)) \
    RULE(file_input_2, ONE_OR_MORE, rule(file_input_3)) \
    RULE(decorated, AND_IDENT(2), rule(decorators), rule(decorated_body)) \
    RULE(funcdef, AND_BLANK(8), tok(KW_DEF), tok(NAME), tok(DEL_PAREN_OPEN), opt_rule(typedargslist), tok(DEL_PAREN_CLOSE), opt_rule(funcdefrettype), tok(DEL_COLON), rule(suite)) \
    RULE(simple_stmt_2, LIST_WITH_END, rule(small_stmt), tok(DEL_SEMICOLON)) \
    RULE(expr_stmt, AND(2), rule(testlist_star_expr), opt_rule(expr_stmt_2)) \
    RULE(testlist_star_expr, LIST_WITH_END, rule(testlist_star_expr_2), tok(DEL_COMMA)) \
    RULE(del_stmt, AND(2), tok(KW_DEL), rule(exprlist)) \
    RULE(pass_stmt, AND(1), tok(KW_PASS)) \
    RULE(break_stmt, AND(1), tok(KW_BREAK)) \
    RULE(continue_stmt, AND(1), tok(KW_CONTINUE)) \
    RULE(return_stmt, AND(2), tok(KW_RETURN), opt_rule(testlist_star_expr)) \
    RULE(yield_stmt, AND(1), rule(yield_expr)) \
    RULE(raise_stmt, AND(2), tok(KW_RAISE), opt_rule(raise_stmt_arg)) \
    RULE(import_name, AND(2), tok(KW_IMPORT), rule(dotted_as_names)) \
    RULE(import_from, AND(4), tok(KW_FROM), rule(import_from_2), tok(KW_IMPORT), rule(import_from_3)) \
    RULE(global_stmt, AND(2), tok(KW_GLOBAL), rule(name_list)) \
    RULE(nonlocal_stmt, AND(2), tok(KW_NONLOCAL), rule(name_list)) \
    RULE(assert_stmt, AND(3), tok(KW_ASSERT), rule(test), opt_rule(assert_stmt_extra)) \
    RULE(async_stmt, AND(2), tok(KW_ASYNC), rule(async_stmt_2)) \
    RULE(if_stmt, AND(6), tok(KW_IF), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt_rule(if_stmt_elif_list), opt_rule(else_stmt)) \
    RULE(while_stmt, AND(5), tok(KW_WHILE), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt_rule(else_stmt)) \
    RULE(for_stmt, AND(7), tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(testlist_star_expr), tok(DEL_COLON), rule(suite), opt_rule(else_stmt)) \
    RULE(try_stmt, AND(4), tok(KW_TRY), tok(DEL_COLON), rule(suite), rule(try_stmt_2)) \
    RULE(with_stmt, AND(4), tok(KW_WITH), rule(with_stmt_list), tok(DEL_COLON), rule(suite)) \
    RULE(suite_block_stmts, ONE_OR_MORE, rule(stmt)) \
    RULE(namedexpr_test, AND_IDENT(2), rule(test), opt_rule(namedexpr_test_2)) \
    RULE(test_if_expr, AND_IDENT(2), rule(or_test), opt_rule(test_if_else)) \
    RULE(lambdef, AND_BLANK(4), tok(KW_LAMBDA), opt_rule(varargslist), tok(DEL_COLON), rule(test)) \
    RULE(lambdef_nocond, AND_BLANK(4), tok(KW_LAMBDA), opt_rule(varargslist), tok(DEL_COLON), rule(test_nocond)) \
    RULE(or_test, LIST, rule(and_test), tok(KW_OR)) \
    RULE(and_test, LIST, rule(not_test), tok(KW_AND)) \
    RULE(not_test_2, AND(2), tok(KW_NOT), rule(not_test)) \
    RULE(comparison, LIST, rule(expr), rule(comp_op)) \
    RULE(star_expr, AND(2), tok(OP_STAR), rule(expr)) \
    RULE(expr, LIST, rule(xor_expr), tok(OP_PIPE)) \
    RULE(xor_expr, LIST, rule(and_expr), tok(OP_CARET)) \
    RULE(and_expr, LIST, rule(shift_expr), tok(OP_AMPERSAND)) \
    RULE(shift_expr, LIST, rule(arith_expr), rule(shift_op)) \
    RULE(arith_expr, LIST, rule(term), rule(arith_op)) \
    RULE(term, LIST, rule(factor), rule(term_op)) \
    RULE(factor_2, AND_IDENT(2), rule(factor_op), rule(factor)) \
    RULE(power, AND_IDENT(2), rule(atom_expr), opt_rule(power_dbl_star)) \
    RULE(atom_expr_await, AND(3), tok(KW_AWAIT), rule(atom), opt_rule(atom_expr_trailers)) \
    RULE(atom_expr_normal, AND_IDENT(2), rule(atom), opt_rule(atom_expr_trailers)) \
    RULE(atom_paren, AND(3), tok(DEL_PAREN_OPEN), opt_rule(atom_2b), tok(DEL_PAREN_CLOSE)) \
    RULE(atom_bracket, AND(3), tok(DEL_BRACKET_OPEN), opt_rule(testlist_comp), tok(DEL_BRACKET_CLOSE)) \
    RULE(atom_brace, AND(3), tok(DEL_BRACE_OPEN), opt_rule(dictorsetmaker), tok(DEL_BRACE_CLOSE)) \
    RULE(trailer_paren, AND(3), tok(DEL_PAREN_OPEN), opt_rule(arglist), tok(DEL_PAREN_CLOSE)) \
    RULE(trailer_bracket, AND(3), tok(DEL_BRACKET_OPEN), rule(subscriptlist), tok(DEL_BRACKET_CLOSE)) \
    RULE(trailer_period, AND(2), tok(DEL_PERIOD), tok(NAME)) \
    RULE(subscriptlist, LIST_WITH_END, rule(subscript), tok(DEL_COMMA)) \
    RULE(subscript_2, AND_IDENT(2), rule(test), opt_rule(subscript_3)) \
    RULE(subscript_3, AND(2), tok(DEL_COLON), opt_rule(subscript_3b)) \
    RULE(testlist, LIST_WITH_END, rule(test), tok(DEL_COMMA)) \
    RULE(dictorsetmaker_item, AND_IDENT(2), rule(test), opt_rule(generic_colon_test)) \
    RULE(classdef, AND_BLANK(5), tok(KW_CLASS), tok(NAME), opt_rule(classdef_2), tok(DEL_COLON), rule(suite)) \
    RULE(yield_expr, AND(2), tok(KW_YIELD), opt_rule(yield_arg)) \
    NO_GRAMMAR(const_object) \
    RULE(generic_colon_test, AND_IDENT(2), tok(DEL_COLON), rule(test)) \
    RULE(generic_equal_test, AND_IDENT(2), tok(DEL_EQUAL), rule(test)) \
    RULE(single_input, OR(3), tok(NEWLINE), rule(simple_stmt), rule(compound_stmt)) \
    RULE(file_input_3, OR(2), tok(NEWLINE), rule(stmt)) \
    RULE(eval_input, AND_IDENT(2), rule(testlist), opt_rule(eval_input_2)) \
    RULE(eval_input_2, AND(1), tok(NEWLINE)) \
    RULE(decorator, AND(4), tok(OP_AT), rule(dotted_name), opt_rule(trailer_paren), tok(NEWLINE)) \
    RULE(decorators, ONE_OR_MORE, rule(decorator)) \
    RULE(decorated_body, OR(3), rule(classdef), rule(funcdef), rule(async_funcdef)) \
    RULE(async_funcdef, AND(2), tok(KW_ASYNC), rule(funcdef)) \
    RULE(funcdefrettype, AND_IDENT(2), tok(DEL_MINUS_MORE), rule(test)) \
    RULE(typedargslist, LIST_WITH_END, rule(typedargslist_item), tok(DEL_COMMA)) \
    RULE(typedargslist_item, OR(3), rule(typedargslist_name), rule(typedargslist_star), rule(typedargslist_dbl_star)) \
    RULE(typedargslist_name, AND_IDENT(3), tok(NAME), opt_rule(generic_colon_test), opt_rule(generic_equal_test)) \
    RULE(typedargslist_star, AND(2), tok(OP_STAR), opt_rule(tfpdef)) \
    RULE(typedargslist_dbl_star, AND(3), tok(OP_DBL_STAR), tok(NAME), opt_rule(generic_colon_test)) \
    RULE(tfpdef, AND(2), tok(NAME), opt_rule(generic_colon_test)) \
    RULE(varargslist, LIST_WITH_END, rule(varargslist_item), tok(DEL_COMMA)) \
    RULE(varargslist_item, OR(3), rule(varargslist_name), rule(varargslist_star), rule(varargslist_dbl_star)) \
    RULE(varargslist_name, AND_IDENT(2), tok(NAME), opt_rule(generic_equal_test)) \
    RULE(varargslist_star, AND(2), tok(OP_STAR), opt_rule(vfpdef)) \
    RULE(varargslist_dbl_star, AND(2), tok(OP_DBL_STAR), tok(NAME)) \
    RULE(vfpdef, AND_IDENT(1), tok(NAME)) \
    RULE(stmt, OR(2), rule(compound_stmt), rule(simple_stmt)) \
    RULE(simple_stmt, AND_IDENT(2), rule(simple_stmt_2), tok(NEWLINE)) \
    RULE(small_stmt, OR(8), rule(del_stmt), rule(pass_stmt), rule(flow_stmt), rule(import_stmt), rule(global_stmt), rule(nonlocal_stmt), rule(assert_stmt), rule(expr_stmt)) \
    RULE(expr_stmt_2, OR(3), rule(annassign), rule(expr_stmt_augassign), rule(expr_stmt_assign_list)) \
    RULE(expr_stmt_augassign, AND_IDENT(2), rule(augassign), rule(expr_stmt_6)) \
    RULE(expr_stmt_assign_list, ONE_OR_MORE, rule(expr_stmt_assign)) \
    RULE(expr_stmt_assign, AND_IDENT(2), tok(DEL_EQUAL), rule(expr_stmt_6)) \
    RULE(expr_stmt_6, OR(2), rule(yield_expr), rule(testlist_star_expr)) \
    RULE(testlist_star_expr_2, OR(2), rule(star_expr), rule(test)) \
    RULE(annassign, AND(3), tok(DEL_COLON), rule(test), opt_rule(expr_stmt_assign)) \
    RULE(augassign, OR(13), tok(DEL_PLUS_EQUAL), tok(DEL_MINUS_EQUAL), tok(DEL_STAR_EQUAL), tok(DEL_AT_EQUAL), tok(DEL_SLASH_EQUAL), tok(DEL_PERCENT_EQUAL), tok(DEL_AMPERSAND_EQUAL), tok(DEL_PIPE_EQUAL), tok(DEL_CARET_EQUAL), tok(DEL_DBL_LESS_EQUAL), tok(DEL_DBL_MORE_EQUAL), tok(DEL_DBL_STAR_EQUAL), tok(DEL_DBL_SLASH_EQUAL)) \
    RULE(flow_stmt, OR(5), rule(break_stmt), rule(continue_stmt), rule(return_stmt), rule(raise_stmt), rule(yield_stmt)) \
    RULE(raise_stmt_arg, AND_IDENT(2), rule(test), opt_rule(raise_stmt_from)) \
    RULE(raise_stmt_from, AND_IDENT(2), tok(KW_FROM), rule(test)) \
    RULE(import_stmt, OR(2), rule(import_name), rule(import_from)) \
    RULE(import_from_2, OR(2), rule(dotted_name), rule(import_from_2b)) \
    RULE(import_from_2b, AND_IDENT(2), rule(one_or_more_period_or_ellipsis), opt_rule(dotted_name)) \
    RULE(import_from_3, OR(3), tok(OP_STAR), rule(import_as_names_paren), rule(import_as_names)) \
    RULE(import_as_names_paren, AND_IDENT(3), tok(DEL_PAREN_OPEN), rule(import_as_names), tok(DEL_PAREN_CLOSE)) \
    RULE(one_or_more_period_or_ellipsis, ONE_OR_MORE, rule(period_or_ellipsis)) \
    RULE(period_or_ellipsis, OR(2), tok(DEL_PERIOD), tok(ELLIPSIS)) \
    RULE(import_as_name, AND(2), tok(NAME), opt_rule(as_name)) \
    RULE(dotted_as_name, AND_IDENT(2), rule(dotted_name), opt_rule(as_name)) \
    RULE(as_name, AND_IDENT(2), tok(KW_AS), tok(NAME)) \
    RULE(import_as_names, LIST_WITH_END, rule(import_as_name), tok(DEL_COMMA)) \
    RULE(dotted_as_names, LIST, rule(dotted_as_name), tok(DEL_COMMA)) \
    RULE(dotted_name, LIST, tok(NAME), tok(DEL_PERIOD)) \
    RULE(name_list, LIST, tok(NAME), tok(DEL_COMMA)) \
    RULE(assert_stmt_extra, AND_IDENT(2), tok(DEL_COMMA), rule(test)) \
    RULE(compound_stmt, OR(9), rule(if_stmt), rule(while_stmt), rule(for_stmt), rule(try_stmt), rule(with_stmt), rule(funcdef), rule(classdef), rule(decorated), rule(async_stmt)) \
    RULE(async_stmt_2, OR(3), rule(funcdef), rule(with_stmt), rule(for_stmt)) \
    RULE(if_stmt_elif_list, ONE_OR_MORE, rule(if_stmt_elif)) \
    RULE(if_stmt_elif, AND(4), tok(KW_ELIF), rule(namedexpr_test), tok(DEL_COLON), rule(suite)) \
    RULE(try_stmt_2, OR(2), rule(try_stmt_except_and_more), rule(try_stmt_finally)) \
    RULE(try_stmt_except_and_more, AND_IDENT(3), rule(try_stmt_except_list), opt_rule(else_stmt), opt_rule(try_stmt_finally)) \
    RULE(try_stmt_except, AND(4), tok(KW_EXCEPT), opt_rule(try_stmt_as_name), tok(DEL_COLON), rule(suite)) \
    RULE(try_stmt_as_name, AND_IDENT(2), rule(test), opt_rule(as_name)) \
    RULE(try_stmt_except_list, ONE_OR_MORE, rule(try_stmt_except)) \
    RULE(try_stmt_finally, AND(3), tok(KW_FINALLY), tok(DEL_COLON), rule(suite)) \
    RULE(else_stmt, AND_IDENT(3), tok(KW_ELSE), tok(DEL_COLON), rule(suite)) \
    RULE(with_stmt_list, LIST, rule(with_item), tok(DEL_COMMA)) \
    RULE(with_item, AND_IDENT(2), rule(test), opt_rule(with_item_as)) \
    RULE(with_item_as, AND_IDENT(2), tok(KW_AS), rule(expr)) \
    RULE(suite, OR(2), rule(suite_block), rule(simple_stmt)) \
    RULE(suite_block, AND_IDENT(4), tok(NEWLINE), tok(INDENT), rule(suite_block_stmts), tok(DEDENT)) \
    RULE(namedexpr_test_2, AND_IDENT(2), tok(OP_ASSIGN), rule(test)) \
    RULE(test, OR(2), rule(lambdef), rule(test_if_expr)) \
    RULE(test_if_else, AND(4), tok(KW_IF), rule(or_test), tok(KW_ELSE), rule(test)) \
    RULE(test_nocond, OR(2), rule(lambdef_nocond), rule(or_test)) \
    RULE(not_test, OR(2), rule(not_test_2), rule(comparison)) \
    RULE(comp_op, OR(9), tok(OP_LESS), tok(OP_MORE), tok(OP_DBL_EQUAL), tok(OP_LESS_EQUAL), tok(OP_MORE_EQUAL), tok(OP_NOT_EQUAL), tok(KW_IN), rule(comp_op_not_in), rule(comp_op_is)) \
    RULE(comp_op_not_in, AND(2), tok(KW_NOT), tok(KW_IN)) \
    RULE(comp_op_is, AND(2), tok(KW_IS), opt_rule(comp_op_is_not)) \
    RULE(comp_op_is_not, AND(1), tok(KW_NOT)) \
    RULE(shift_op, OR(2), tok(OP_DBL_LESS), tok(OP_DBL_MORE)) \
    RULE(arith_op, OR(2), tok(OP_PLUS), tok(OP_MINUS)) \
    RULE(term_op, OR(5), tok(OP_STAR), tok(OP_AT), tok(OP_SLASH), tok(OP_PERCENT), tok(OP_DBL_SLASH)) \
    RULE(factor, OR(2), rule(factor_2), rule(power)) \
    RULE(factor_op, OR(3), tok(OP_PLUS), tok(OP_MINUS), tok(OP_TILDE)) \
    RULE(atom_expr, OR(2), rule(atom_expr_await), rule(atom_expr_normal)) \
    RULE(atom_expr_trailers, ONE_OR_MORE, rule(trailer)) \
    RULE(power_dbl_star, AND_IDENT(2), tok(OP_DBL_STAR), rule(factor)) \
    RULE(atom, OR(12), tok(NAME), tok(INTEGER), tok(FLOAT_OR_IMAG), tok(STRING), tok(BYTES), tok(ELLIPSIS), tok(KW_NONE), tok(KW_TRUE), tok(KW_FALSE), rule(atom_paren), rule(atom_bracket), rule(atom_brace)) \
    RULE(atom_2b, OR(2), rule(yield_expr), rule(testlist_comp)) \
    RULE(testlist_comp, AND_IDENT(2), rule(testlist_comp_2), opt_rule(testlist_comp_3)) \
    RULE(testlist_comp_2, OR(2), rule(star_expr), rule(namedexpr_test)) \
    RULE(testlist_comp_3, OR(2), rule(comp_for), rule(testlist_comp_3b)) \
    RULE(testlist_comp_3b, AND_IDENT(2), tok(DEL_COMMA), opt_rule(testlist_comp_3c)) \
    RULE(testlist_comp_3c, LIST_WITH_END, rule(testlist_comp_2), tok(DEL_COMMA)) \
    RULE(trailer, OR(3), rule(trailer_paren), rule(trailer_bracket), rule(trailer_period)) \
    RULE(subscript, OR(2), rule(subscript_3), rule(subscript_2)) \
    RULE(subscript_3b, OR(2), rule(subscript_3c), rule(subscript_3d)) \
    RULE(subscript_3c, AND(2), tok(DEL_COLON), opt_rule(test)) \
    RULE(subscript_3d, AND_IDENT(2), rule(test), opt_rule(sliceop)) \
    RULE(sliceop, AND(2), tok(DEL_COLON), opt_rule(test)) \
    RULE(exprlist, LIST_WITH_END, rule(exprlist_2), tok(DEL_COMMA)) \
    RULE(exprlist_2, OR(2), rule(star_expr), rule(expr)) \
    RULE(dictorsetmaker, AND_IDENT(2), rule(dictorsetmaker_entry), opt_rule(dictorsetmaker_tail)) \
    RULE(dictorsetmaker_tail, OR(2), rule(comp_for), rule(dictorsetmaker_list)) \
    RULE(dictorsetmaker_list, AND(2), tok(DEL_COMMA), opt_rule(dictorsetmaker_list2)) \
    RULE(dictorsetmaker_list2, LIST_WITH_END, rule(dictorsetmaker_entry), tok(DEL_COMMA)) \
    RULE(classdef_2, AND_IDENT(3), tok(DEL_PAREN_OPEN), opt_rule(arglist), tok(DEL_PAREN_CLOSE)) \
    RULE(arglist, LIST_WITH_END, rule(arglist_2), tok(DEL_COMMA)) \
    RULE(arglist_2, OR(3), rule(arglist_star), rule(arglist_dbl_star), rule(argument)) \
    RULE(arglist_star, AND(2), tok(OP_STAR), rule(test)) \
    RULE(arglist_dbl_star, AND(2), tok(OP_DBL_STAR), rule(test)) \
    RULE(argument, AND_IDENT(2), rule(test), opt_rule(argument_2)) \
    RULE(argument_2, OR(3), rule(comp_for), rule(generic_equal_test), rule(argument_3)) \
    RULE(argument_3, AND(2), tok(OP_ASSIGN), rule(test)) \
    RULE(comp_iter, OR(2), rule(comp_for), rule(comp_if)) \
    RULE(comp_for, AND_BLANK(5), tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(or_test), opt_rule(comp_iter)) \
    RULE(comp_if, AND(3), tok(KW_IF), rule(test_nocond), opt_rule(comp_iter)) \
    RULE(yield_arg, OR(2), rule(yield_arg_from), rule(testlist_star_expr)) \
    RULE(yield_arg_from, AND(2), tok(KW_FROM), rule(test)) \
    RULE(dictorsetmaker_entry, OR(3), rule(star_expr), rule(dictorsetmaker_dbl_star), rule(dictorsetmaker_item)) \
    RULE(dictorsetmaker_dbl_star, AND(2), tok(OP_DBL_STAR), rule(expr))

// RULE_file_input, RULE_file_input_2, ...
enum {
// Keeps the rule's name and drops its kind and elements, so words such as AND_IDENT, tok and
// opt_rule need no definition here. The variadic part lets one macro take both a full RULE entry
// and NO_GRAMMAR(const_object), which passes a name alone. Pasting turns file_input into the
// enumerator RULE_file_input, and the comma at the end separates it from the next one, the last
// being followed by RULE_number_of. It is undefined after use because its only job is to fill this
// enum.
#define QN_GRAMMAR_RULE_ENUM(name, ...) RULE_##name,
    // Passing the same macro for both parameters gives const_object an ordinary number although it
    // has no elements to parse: it takes 58, between yield_expr at 57 and generic_colon_test at
    // 59. Leaving it out would move every later rule down by one. No enumerator is given a value,
    // so numbering starts with file_input at 0 and follows the list, and RULE_number_of, coming
    // last, equals the count of entries, const_object included. Valid rule numbers are therefore 0
    // to RULE_number_of - 1. Rules name each other by name, so an element may refer to a rule that
    // appears later in the list.
    QN_GRAMMAR(QN_GRAMMAR_RULE_ENUM, QN_GRAMMAR_RULE_ENUM)
#undef QN_GRAMMAR_RULE_ENUM
    RULE_number_of,
};

// Stops the build when the numbering shifts in the first part of the list. The three values
// straddle the NO_GRAMMAR entry, so they also show that const_object still holds its place:
// without it, generic_colon_test would become 58. A rule inserted after file_input, for example,
// would push yield_expr to 58 and fail here. These checks compare positions only at the named
// rules; exchanging pass_stmt and break_stmt, numbers 8 and 9, changes both numbers yet leaves
// every value tested here the same, so a reordering needs checking by hand against the code that
// uses the numbers.
static_assert(RULE_yield_expr == 57 && RULE_const_object == 58 && RULE_generic_colon_test == 59);
// Covers the rest of the list and its length. A rule added between generic_colon_test and atom
// passes the check above but makes atom 145 and fails here. One appended after
// dictorsetmaker_dbl_star, which is number 177, moves no existing rule but raises RULE_number_of
// to 179, so even a harmless addition at the end requires this line to be updated on purpose. An
// added rule paired with a removed one can cancel out in the total; atom and yield_arg_from catch
// that when the two changes lie on opposite sides of either of them.
static_assert(RULE_atom == 144 && RULE_yield_arg_from == 175 && RULE_number_of == 178);
