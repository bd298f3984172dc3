// The parser: the trees it builds and simplifies, constant folding, const(),
// the error texts with their lines, the node helpers, and bad input of any
// shape and depth.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "py/parse.h"
#include "py/qnerrno.h"
#include "tests/unit/parse_printer.h"

// Checks the parser by turning small programs into text and comparing that text with an expected
// string. In the fixture tests a source goes through a lexer into qn_parse, and either the printed
// tree or the raised exception comes back as one string, so the same tables can hold both good and
// bad input. Other tests work on the tree itself: its helper functions, the release of the lexer,
// survival across garbage collection and very deep nesting. The fuzz tests instead feed generated
// bytes to the entry point declared here and only require that it returns 0. A tree has to be
// printed or examined before qn_parse_tree_clear is called on it.
int qn_fuzz_parse(const uint8_t *data, size_t size);

namespace {

// Adds nothing to VmTest; it only gives the tests below their suite name and the interpreter
// set-up they share. The ParseFuzz tests use plain TEST and so go without it.
class Parse : public VmTest {};

// "Type: message @line" for a raised exception.
std::string exception_text(qn_obj_t exc) {
    // PRINT_EXC gives the "Type: message" part, to which the line is added below when there is
    // one.
    std::string out = print_to_string(exc, PRINT_EXC);
    size_t n;
    size_t *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    // Traceback entries are read as groups of three values with the line number second. An
    // exception without an entry gets no suffix, which is why the NotImplementedError expected in
    // ErrorsAndTheirLines ends without "@".
    if (n >= 3) {
        out += " @" + std::to_string(values[1]);
    }
    return out;
}

// The tree of src as text, or the text of the exception parsing raises.
std::string parse(const std::string &src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
    // Starts out empty because the assignment inside the lambda never happens when qn_parse
    // raises.
    qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
    // The lexer is created inside the guarded call as well, so an exception raised while it is
    // being set up is reported the same way as one from the parser.
    qn_obj_t exc = catch_raise([&] {
        qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        tree = qn_parse(lex, kind);
    });
    // QN_OBJ_NULL means that nothing was raised. On the error path there is no tree to clear, as
    // the assignment was never reached.
    if (exc != QN_OBJ_NULL) {
        return exception_text(exc);
    }
    // The text has to be made before the tree is cleared, because the nodes live in the chunks
    // that clearing gives up. The string is a copy of its own and outlives them.
    std::string out = parse_node_text(tree.root);
    qn_parse_tree_clear(&tree);
    return out;
}

// One row of a table. A source written as a literal ends at its first NUL byte, so sources holding
// one cannot be given this way.
struct ParseCase {
    std::string src;
    // Either the printed tree or, for input that must fail, the error text with its line. It is
    // compared by content, since the other side is a std::string.
    const char *tree;
};

// Parses each source separately and compares the result as text. The kind applies to the whole
// list, so sources for the prompt or for eval need a call of their own.
void expect_trees(std::initializer_list<ParseCase> cases, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
    for (const ParseCase &c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The source is
        // escaped so that newlines and indentation can be seen in the failure message.
        EXPECT_EQ(parse(c.src, kind), c.tree) << "source: " << escaped(c.src.data(), c.src.size());
    }
}

// The samples are spread over the range from 0 to 175, so a rule added or removed in the middle
// shifts those after it and shows up here. One new rule just before RULE_atom_paren, for example,
// would turn its 45 into 46 and move the later samples too.
TEST_F(Parse, RuleNumbers) {
    // The code generator dispatches on these numbers.
    EXPECT_EQ(RULE_file_input, 0);
    EXPECT_EQ(RULE_expr_stmt, 5);
    EXPECT_EQ(RULE_suite_block_stmts, 25);
    EXPECT_EQ(RULE_atom_paren, 45);
    EXPECT_EQ(RULE_testlist, 54);
    EXPECT_EQ(RULE_classdef, 56);
    EXPECT_EQ(RULE_const_object, 58);
    EXPECT_EQ(RULE_single_input, 61);
    EXPECT_EQ(RULE_testlist_comp_3c, 150);
    EXPECT_EQ(RULE_yield_arg_from, 175);
}

// In the expected text a rule is written as its name followed by its children in parentheses, "-"
// stands for an absent child, and angle brackets mark a constant held as an object. Thus "x" gives
// (expr_stmt x -), a statement with no assigned part. Children have fixed positions, so an absent
// one must still be there as "-": a def without parameters or return type prints as (funcdef f - -
// (pass_stmt) -).
TEST_F(Parse, TreeShapes) {
    // Rules that would wrap a single child disappear: "x = y" is a bare expr_stmt, and
    // file_input_2 appears only once there are several statements, counting a leading NEWLINE.
    // Length matters for strings: 'a long string' has 13 bytes and becomes an object, whereas
    // '__setitem__' has 12 but is already interned and stays a leaf. An f-string is rewritten as a
    // format call, so f'{a}b' becomes '{}b' with the trailers .format and (a).
    expect_trees({
        {"", "(file_input -)"},
        {"\n\n", "NEWLINE"},
        {"x", "(expr_stmt x -)"},
        {"x = y", "(expr_stmt x y)"},
        {"x = y\nz = w", "(file_input_2 (expr_stmt x y) (expr_stmt z w))"},
        {"\nx = y", "(file_input_2 NEWLINE (expr_stmt x y))"},
        {"a = b = c", "(expr_stmt a (expr_stmt_assign_list b c))"},
        {"a += 1", "(expr_stmt a (expr_stmt_augassign += 1))"},
        {"a: int = 1", "(expr_stmt a (annassign int 1))"},
        {"f(a, *b, c=1, **d)",
         "(expr_stmt (atom_expr_normal f (trailer_paren (arglist a (arglist_star b) (argument c 1) (arglist_dbl_star d)))) -)"},
        {"x.y[1:2, ::3]",
         "(expr_stmt (atom_expr_normal x (atom_expr_trailers (trailer_period y) (trailer_bracket (subscriptlist "
         "(subscript_2 1 (subscript_3 2)) (subscript_3 (subscript_3c 3)))))) -)"},
        {"x[a:b:c]", "(expr_stmt (atom_expr_normal x (trailer_bracket (subscript_2 a (subscript_3 (subscript_3d b "
                     "(sliceop c)))))) -)"},
        {"def f(a, b=1, *c, d, **e) -> int:\n    pass",
         "(funcdef f (typedargslist a (typedargslist_name b - 1) (typedargslist_star (tfpdef c -)) d "
         "(typedargslist_dbl_star e -)) int (pass_stmt) -)"},
        {"class A(B, metaclass=M):\n    x = 1\n    y = 2",
         "(classdef A (arglist B (argument metaclass M)) (suite_block_stmts (expr_stmt x 1) (expr_stmt y 2)) -)"},
        {"@a.b(1)\n@c\ndef f(): pass",
         "(decorated (decorators (decorator (dotted_name a b) (trailer_paren 1)) (decorator c -)) (funcdef f - - (pass_stmt) -))"},
        {"lambda x, *y: x", "(expr_stmt (lambdef (varargslist x (varargslist_star y)) x -) -)"},
        {"[x for x in y if x]", "(expr_stmt (atom_bracket (testlist_comp x (comp_for x y (comp_if x -) -))) -)"},
        {"{k: v for k, v in d}", "(expr_stmt (atom_brace (dictorsetmaker (dictorsetmaker_item k v) (comp_for (exprlist k v) d - -))) -)"},
        {"{a, b}", "(expr_stmt (atom_brace (dictorsetmaker a (dictorsetmaker_list b))) -)"},
        {"{a, b, c}", "(expr_stmt (atom_brace (dictorsetmaker a (dictorsetmaker_list (dictorsetmaker_list2 b c)))) -)"},
        {"a < b < c", "(expr_stmt (comparison a < b < c) -)"},
        {"a not in b is not c", "(expr_stmt (comparison a (comp_op_not_in) b (comp_op_is (comp_op_is_not)) c) -)"},
        {"import a.b as c, d", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"from ..a import (b as c, d,)", "(import_from (import_from_2b (one_or_more_period_or_ellipsis . .) a) "
                                         "(import_as_names (import_as_name b c) (import_as_name d -)))"},
        {"from . import *", "(import_from . *)"},
        {"if a:\n  b\nelif c:\n  d\nelse:\n  e",
         "(if_stmt a (expr_stmt b -) (if_stmt_elif c (expr_stmt d -)) (expr_stmt e -))"},
        {"try:\n  a\nexcept E as e:\n  b\nfinally:\n  c",
         "(try_stmt (expr_stmt a -) (try_stmt_except_and_more (try_stmt_except (try_stmt_as_name E e) (expr_stmt b -)) - "
         "(try_stmt_finally (expr_stmt c -))))"},
        {"with a as b, c: pass", "(with_stmt (with_stmt_list (with_item a b) c) (pass_stmt))"},
        {"async def f():\n  await x\n  async for a in b: pass",
         "(async_stmt (funcdef f - - (suite_block_stmts (expr_stmt (atom_expr_await x -) -) (async_stmt (for_stmt a b "
         "(pass_stmt) -))) -))"},
        {"x = yield from y", "(expr_stmt x (yield_expr (yield_arg_from y)))"},
        {"if (n := 10) > 5: pass", "(if_stmt (comparison (namedexpr_test n 10) > 5) (pass_stmt) - -)"},
        {"a; b;", "(simple_stmt_2 (expr_stmt a -) (expr_stmt b -))"},
        {"del a, b[0]", "(del_stmt (exprlist a (atom_expr_normal b (trailer_bracket 0))))"},
        {"raise E from F", "(raise_stmt (raise_stmt_arg E F))"},
        {"global a, b", "(global_stmt (name_list a b))"},
        {"assert a, 'm'", "(assert_stmt a 'm')"},
        {"x = a if b else c", "(expr_stmt x (test_if_expr a (test_if_else b c)))"},
        {"x = *a, b", "(expr_stmt x (testlist_star_expr (star_expr a) b))"},
        {"print(x for x in y)", "(expr_stmt (atom_expr_normal print (trailer_paren (argument x (comp_for x y - -)))) -)"},
        {"x = a @ b", "(expr_stmt x (term a @ b))"},
        {"x = b'ab' + 'cd'", "(expr_stmt x (arith_expr <b'ab'> + 'cd'))"},
        // Strings longer than 10 bytes are objects unless already interned.
        {"x = 'a long string'", "(expr_stmt x <'a long string'>)"},
        {"x = '__setitem__'", "(expr_stmt x '__setitem__')"},
        {"x = f'{a}b'", "(expr_stmt x (atom_expr_normal '{}b' (atom_expr_trailers (trailer_period format) (trailer_paren (arglist a)))))"},
        {"x = (yield)", "(expr_stmt x (yield_expr -))"},
        {"x = ...", "(expr_stmt x ...)"},
    });
}

// What remains tells the forms apart. (a) collapses to a, while (a,) keeps atom_paren around a
// testlist_comp with a single child, which is the only sign that it is a tuple. A list of one
// element needs no such mark, because its atom_bracket always stays, and so [a] holds a directly.
TEST_F(Parse, Parentheses) {
    expect_trees({
        // Redundant parentheses vanish; tuples and generators keep them.
        {"x = (1)", "(expr_stmt x 1)"},
        {"x = ((a))", "(expr_stmt x a)"},
        {"x = (a, 1)", "(expr_stmt x (atom_paren (testlist_comp a 1)))"},
        {"x = (a, b, c)", "(expr_stmt x (atom_paren (testlist_comp a b c)))"},
        {"x = (a,)", "(expr_stmt x (atom_paren (testlist_comp a)))"},
        {"x = (a, b,)", "(expr_stmt x (atom_paren (testlist_comp a b)))"},
        {"x = (a for a in b)", "(expr_stmt x (atom_paren (testlist_comp a (comp_for a b - -))))"},
        {"x = ()", "(expr_stmt x (atom_paren -))"},
        {"x = [a, b, c]", "(expr_stmt x (atom_bracket (testlist_comp a b c)))"},
        {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"x = [a]", "(expr_stmt x (atom_bracket a))"},
    });
}

// A tuple whose elements are all constants turns into one object, working from the inside out: in
// ((1, 2), (3,)) the two inner tuples become objects first and then serve as elements of the outer
// one. A single name among the elements, as in (a, 1), keeps the nodes. Lists are never replaced,
// because a list is mutable and each evaluation has to build a new one.
TEST_F(Parse, ConstantTuples) {
    expect_trees({
        {"x = (1,)", "(expr_stmt x <(1,)>)"},
        {"x = 1, 2", "(expr_stmt x <(1, 2)>)"},
        {"x = (1, 2, 3)", "(expr_stmt x <(1, 2, 3)>)"},
        {"x = (1, 'a', None, ..., ())", "(expr_stmt x <(1, 'a', None, Ellipsis, ())>)"},
        {"x = ((1, 2), (3,))", "(expr_stmt x <((1, 2), (3,))>)"},
        {"return 1, 2", "(return_stmt <(1, 2)>)"},
        {"x[1, 2]", "(expr_stmt (atom_expr_normal x (trailer_bracket <(1, 2)>)) -)"},
        {"for x in 1, 2: pass", "(for_stmt x <(1, 2)> (pass_stmt) -)"},
        // Children given back to the chunk do not corrupt what follows.
        {"x = ((1.5, -2.5), 3.5), y", "(expr_stmt x (testlist_star_expr <((1.5, -2.5), 3.5)> y))"},
        {"x = (-1.5, 2.5, b'x'), (0.5,), z", "(expr_stmt x (testlist_star_expr <(-1.5, 2.5, b'x')> <(0.5,)> z))"},
        {"x = (a, 1)", "(expr_stmt x (atom_paren (testlist_comp a 1)))"},
        {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"x = 1, 2\ny = 3, 4", "(file_input_2 (expr_stmt x <(1, 2)>) (expr_stmt y <(3, 4)>))"},
    });
}

// Folding follows Python's precedence and rounding. 6 & 3 | 8 ^ 1 goes through 2 and 9 to 2 | 9 =
// 11; 7 // 2 * 3 % 4 goes through 3 and 9 to 1; -7 // 2 rounds down to -4; and 2 ** 3 ** 2 groups
// to the right as 2 ** 9 = 512. ~5 + +3 - - 1 is -6 + 3 + 1 = -2.
TEST_F(Parse, FoldingNumbers) {
    // The brackets also show how a result is stored: 2 ** 30 needs an object while -1073741824
    // fits in a leaf, and 2 ** 100 - 2 ** 100 returns to the leaf 0 after large intermediate
    // values. An expression that cannot fold as a whole keeps its operands, so 1 + y + 2 is not
    // regrouped, since y may define its own addition. Inner parts still fold: in 9 ** 9 ** 9 the
    // right side becomes 387420489 and only the outer power is left.
    expect_trees({
        {"x = 2 ** 3 + 4", "(expr_stmt x 12)"},
        {"x = 6 & 3 | 8 ^ 1", "(expr_stmt x 11)"},
        {"x = 1 << 4 >> 2", "(expr_stmt x 4)"},
        {"x = 7 // 2 * 3 % 4", "(expr_stmt x 1)"},
        {"x = -7 // 2", "(expr_stmt x -4)"},
        {"x = 2 ** 3 ** 2", "(expr_stmt x 512)"},
        {"x = ~5 + +3 - - 1", "(expr_stmt x -2)"},
        {"x = 1 / 2", "(expr_stmt x <0.5>)"},
        {"x = 2 ** -1", "(expr_stmt x <0.5>)"},
        {"x = -1.5", "(expr_stmt x <-1.5>)"},
        {"x = 1.5 * 2", "(expr_stmt x <3.0>)"},
        {"x = 0x10 + 0o10 + 0b10", "(expr_stmt x 26)"},
        {"x = 2 ** 30", "(expr_stmt x <1073741824>)"},
        {"x = 2 ** 100 - 2 ** 100", "(expr_stmt x 0)"},
        {"x = -1073741824", "(expr_stmt x -1073741824)"},
        {"x = 1 + (2 * 3)", "(expr_stmt x 7)"},
        // Operations that raise, or give complex numbers, are left for the
        // program to run.
        {"x = 1 / 0", "(expr_stmt x (term 1 / 0))"},
        {"x = 1 // 0", "(expr_stmt x (term 1 // 0))"},
        {"x = 1 % 0.0", "(expr_stmt x (term 1 % <0.0>))"},
        {"x = 1 << -1", "(expr_stmt x (shift_expr 1 << -1))"},
        {"x = 1 + 2j", "(expr_stmt x (arith_expr 1 + <2j>))"},
        {"x = (-1) ** 0.5", "(expr_stmt x (power -1 <0.5>))"},
        {"x = ~1.5", "(expr_stmt x (factor_2 ~ <1.5>))"},
        {"x = 1 & 1.5", "(expr_stmt x (and_expr 1 <1.5>))"},
        // Powers whose result would be huge are left as well.
        {"x = 9 ** 9 ** 9", "(expr_stmt x (power 9 387420489))"},
        {"x = 2 ** 5000", "(expr_stmt x (power 2 5000))"},
        // Only numbers fold.
        {"x = 'a' + 'b'", "(expr_stmt x (arith_expr 'a' + 'b'))"},
        {"x = 1 + y + 2", "(expr_stmt x (arith_expr 1 + y + 2))"},
        {"x = 1 < 2", "(expr_stmt x (comparison 1 < 2))"},
        {"x = True + 1", "(expr_stmt x (arith_expr True + 1))"},
        {"x = -y", "(expr_stmt x (factor_2 - y))"},
    });
}

// Operands that cannot decide the result are dropped, and everything after a deciding constant is
// cut off. In 1 and y and 0 and z the 1 goes, the 0 ends the chain, and (and_test y 0) is left. A
// constant in last place must stay even when it looks neutral: y and True yields True, not y, when
// y is true. For the same reason not not y keeps both operators, as its value is a bool and not y
// itself.
TEST_F(Parse, FoldingLogic) {
    expect_trees({
        {"x = True or y", "(expr_stmt x True)"},
        {"x = y and True", "(expr_stmt x (and_test y True))"},
        {"x = 0 or y", "(expr_stmt x y)"},
        {"x = 0 or 0", "(expr_stmt x 0)"},
        {"x = y or 0 or z", "(expr_stmt x (or_test y z))"},
        {"x = y or 1 or z", "(expr_stmt x (or_test y 1))"},
        {"x = 1 and y and 0 and z", "(expr_stmt x (and_test y 0))"},
        {"x = '' and y", "(expr_stmt x '')"},
        {"x = () or (1,) or y", "(expr_stmt x <(1,)>)"},
        {"x = None or 0.0 or y", "(expr_stmt x y)"},
        {"x = not 0", "(expr_stmt x True)"},
        {"x = not 'a'", "(expr_stmt x False)"},
        {"x = not not y", "(expr_stmt x (not_test_2 (not_test_2 y)))"},
        {"x = not (1 - 1)", "(expr_stmt x True)"},
        {"if 1 or x: pass", "(if_stmt 1 (pass_stmt) - -)"},
    });
}

// Only the exact form errno.NAME with a known name becomes a number, and early enough for
// arithmetic to use it: ECANCELED is 140 here, so adding 1 folds to 141. An unknown name, a
// further trailer such as .real, or another module name leaves an ordinary attribute lookup for
// run time.
TEST_F(Parse, ErrnoAttributes) {
    expect_trees({
        {"x = errno.ENOENT", "(expr_stmt x 2)"},
        {"x = errno.ECANCELED + 1", "(expr_stmt x 141)"},
        {"x = errno.ENOSUCH", "(expr_stmt x (atom_expr_normal errno (trailer_period ENOSUCH)))"},
        {"x = errno.ENOENT.real", "(expr_stmt x (atom_expr_normal errno (atom_expr_trailers (trailer_period ENOENT) "
                                  "(trailer_period real))))"},
        {"x = os.ENOENT", "(expr_stmt x (atom_expr_normal os (trailer_period ENOENT)))"},
    });
    // Filled in by a successful lookup, so it is compared only after the call that has to succeed.
    qn_int_t value;
    EXPECT_TRUE(qn_errno_constant_lookup(qstr_from_str("EIO"), &value));
    EXPECT_EQ(value, QN_EIO);
    // In Python's errno module errorcode is a dictionary and not an error number, so the lookup
    // has to refuse it.
    EXPECT_FALSE(qn_errno_constant_lookup(qstr_from_str("errorcode"), &value));
}

// A declaration records its value, and later atoms with that name are replaced by it before
// folding: with _X = const(3), _X + 1 becomes 3 + 1 and then 4. Replacement works forwards only,
// so y = X stays a name when the declaration comes after it. The assignment itself remains for a
// public name but turns into pass for one with a leading underscore.
TEST_F(Parse, ConstDeclarations) {
    expect_trees({
        {"X = const(3)\nprint(X)", "(file_input_2 (expr_stmt X 3) (expr_stmt (atom_expr_normal print (trailer_paren 3)) -))"},
        // A private name creates no variable.
        {"_X = const(3)\ny = _X + 1", "(file_input_2 (pass_stmt) (expr_stmt y 4))"},
        {"X = const(1 << 4)\ny = X * 2", "(file_input_2 (expr_stmt X 16) (expr_stmt y 32))"},
        {"X = const(2 ** 40)\ny = X", "(file_input_2 (expr_stmt X <1099511627776>) (expr_stmt y <1099511627776>))"},
        {"X = const('a long text!')\ny = X", "(file_input_2 (expr_stmt X <'a long text!'>) (expr_stmt y <'a long text!'>))"},
        {"X = const('s')\ny = X", "(file_input_2 (expr_stmt X 's') (expr_stmt y <'s'>))"},
        {"X = const((1, 2))\ny = X", "(file_input_2 (expr_stmt X <(1, 2)>) (expr_stmt y <(1, 2)>))"},
        {"X = const(None)\ny = X", "(file_input_2 (expr_stmt X None) (expr_stmt y <None>))"},
        // Uses before the declaration and uses that are not atoms stay.
        {"y = X\nX = const(1)\nz = a.X", "(file_input_2 (expr_stmt y X) (expr_stmt X 1) (expr_stmt z (atom_expr_normal a "
                                         "(trailer_period X))))"},
        // Only a plain assignment of a one-argument call declares.
        {"X = Y = const(1)", "(expr_stmt X (expr_stmt_assign_list Y (atom_expr_normal const (trailer_paren 1))))"},
        {"X += const(1)", "(expr_stmt X (expr_stmt_augassign += (atom_expr_normal const (trailer_paren 1))))"},
        {"X = const(1, 2)", "(expr_stmt X (atom_expr_normal const (trailer_paren (arglist 1 2))))"},
        {"X = const(y=1)", "(expr_stmt X (atom_expr_normal const (trailer_paren (argument y 1))))"},
        {"X = const()", "(expr_stmt X (atom_expr_normal const (trailer_paren -)))"},
        {"X.a = const(1)", "(expr_stmt (atom_expr_normal X (trailer_period a)) (atom_expr_normal const (trailer_paren 1)))"},
        // The value must be a constant once folded.
        {"X = const(a)", "SyntaxError: not a constant @1"},
        {"\n\nX = const(\n1 + a)", "SyntaxError: not a constant @3"},
        {"X = const([1])", "SyntaxError: not a constant @1"},
    });
}

// Folding comes first, so -1 and (1, 2) count as constants as well. Each statement is replaced and
// not removed, which is why seven constants give seven pass_stmt nodes. A bare () is left alone,
// because it is still an atom_paren node and not a leaf or an object.
TEST_F(Parse, LoneConstantStatements) {
    // Outside the prompt a constant statement, such as a doc string, does
    // nothing and becomes pass.
    expect_trees({
        {"'doc'", "(pass_stmt)"},
        {"'''a long doc string'''\nx = 1", "(file_input_2 (pass_stmt) (expr_stmt x 1))"},
        {"def f():\n  'doc'\n  return 1", "(funcdef f - - (suite_block_stmts (pass_stmt) (return_stmt 1)) -)"},
        {"1\n1.5\nNone\n...\n(1, 2)\nb'x'\n-1",
         "(file_input_2 (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt))"},
        {"x\n", "(expr_stmt x -)"},
        {"()", "(expr_stmt (atom_paren -) -)"},
    });
    // At the prompt the value is shown, so the statement stays.
    expect_trees({
        {"'doc'", "(expr_stmt 'doc' -)"},
        {"1 + 1", "(expr_stmt 2 -)"},
        {"\n", "NEWLINE"},
        {"if x:\n  y\n", "(if_stmt x (expr_stmt y -) - -)"},
    },
        QN_PARSE_SINGLE_INPUT);
}

TEST_F(Parse, EvalInput) {
    expect_trees({
        {"1 + x", "(eval_input (arith_expr 1 + x) (eval_input_2))"},
        {"a, b", "(eval_input (testlist a b) (eval_input_2))"},
        {"", "SyntaxError: invalid syntax @1"},
        {"x = 1", "SyntaxError: invalid syntax @1"},
        {"1\n2", "SyntaxError: invalid syntax @2"},
    },
        QN_PARSE_EVAL_INPUT);
}

TEST_F(Parse, ErrorsAndTheirLines) {
    // The order of the checks matters in some rows. "  1_" has both a wrong indent and a bad
    // number, and the indent must win. Bad underscores are reported when the token is read,
    // whereas 0x and 09 pass as tokens and fail only on conversion, hence the messages that name a
    // base. \xc3\xa9 is the UTF-8 form of one accented letter, which a bytes literal may not
    // contain directly.
    expect_trees({
        {"  x = 1", "IndentationError: unexpected indent @1"},
        {"x = 1\n  y = 2", "IndentationError: unexpected indent @2"},
        {"  1_", "IndentationError: unexpected indent @1"},
        {"if x:\n    a\n  b\n", "IndentationError: unindent doesn't match any outer indent level @3"},
        {"if x:\nfoo", "SyntaxError: invalid syntax @2"},
        {"x = = 1", "SyntaxError: invalid syntax @1"},
        {"x = 1\ny = \n", "SyntaxError: invalid syntax @2"},
        {"x = (1,\n2,\n", "SyntaxError: invalid syntax @3"},
        {"def f(:\n  pass", "SyntaxError: invalid syntax @1"},
        {"\n\nx = 1 +", "SyntaxError: invalid syntax @3"},
        {"x = 'abc", "SyntaxError: invalid syntax @1"},
        {"x = $", "SyntaxError: invalid syntax @1"},
        {"x = '\\x4'", "SyntaxError: invalid syntax @1"},
        {"x = 1)", "SyntaxError: invalid syntax @1"},
        {"a b", "SyntaxError: invalid syntax @1"},
        {"x = 1 if y", "SyntaxError: invalid syntax @1"},
        {"x = f'{y'", "SyntaxError: malformed f-string @1"},
        {"x = 1\nx = f'{f\"{y}\"}'", "SyntaxError: malformed f-string @2"},
        {"f'{a # b}'", "SyntaxError: malformed f-string @1"},
        {"x = 1\ny = f'a}'", "SyntaxError: f-string: single '}' is not allowed @2"},
        {"x = f'{a:{b}'", "SyntaxError: f-string: expecting '}' @1"},
        {"x = f'''{a:\n{b}'''", "SyntaxError: f-string: expecting '}' @1"},
        {"x = f'{a:{b:{c}}}'", "SyntaxError: f-string: expressions nested too deeply @1"},
        {"x = b'\xc3\xa9'", "SyntaxError: bytes can only contain ASCII literal characters @1"},
        {"x = 1\ny = 1__", "SyntaxError: invalid decimal literal @2"},
        {"x = 0_x1", "SyntaxError: invalid decimal literal @1"},
        {"x = 1.5_", "SyntaxError: invalid decimal literal @1"},
        {"x = 0x1__", "SyntaxError: invalid hexadecimal literal @1"},
        {"x = 0O7_", "SyntaxError: invalid octal literal @1"},
        {"x = 0b1_", "SyntaxError: invalid binary literal @1"},
        // The name list of a from-import ends in a comma only in parentheses.
        {"from a import b,", "SyntaxError: trailing comma not allowed without surrounding parentheses @1"},
        {"x = 1\nfrom a import b as c, d,\n", "SyntaxError: trailing comma not allowed without surrounding parentheses @2"},
        // Number texts are checked when they are converted.
        {"x = 0x", "SyntaxError: invalid syntax for integer with base 16 @1"},
        {"\nx = 09", "SyntaxError: invalid syntax for integer with base 0 @2"},
        {"x = 1abc", "SyntaxError: invalid syntax for integer with base 10 @1"},
        {"x = 1..real", "SyntaxError: invalid syntax for number @1"},
        {"x = 1e", "SyntaxError: invalid syntax for number @1"},
        {"x = '\\N{BULLET}'", "NotImplementedError: unicode name escapes"},
        // Constructs outside the dialect.
        {"match x:\n  case 1: pass", "SyntaxError: invalid syntax @1"},
        {"x = {**}", "SyntaxError: invalid syntax @1"},
        {"@a[0]\ndef f(): pass", "SyntaxError: invalid syntax @1"},
        {"print 'x'", "SyntaxError: invalid syntax @1"},
    });
}

// Asks only that each source is accepted; the shape of the tree is not compared. It therefore
// suits syntax whose nodes are covered elsewhere or do not matter.
TEST_F(Parse, EveryConstructParses) {
    // Each entry is parsed on its own, so names declared with const in one have no effect on the
    // next. Being accepted here says nothing about whether the program could run.
    const char *sources[] = {
        "x = 1\n",
        "a = b = c = 1\n",
        "a, *b = c\n",
        "[a, b] = c\n",
        "x: int\n",
        "x: int = 1\n",
        "a.b: int = 1\n",
        "x |= 1\nx ^= 1\nx &= 1\nx <<= 1\nx >>= 1\nx += 1\nx -= 1\nx *= 1\nx @= 1\nx //= 1\nx /= 1\nx %= 1\nx **= 1\n",
        "a[0] += 1\n",
        "if (n := len(a)) > 10: pass\n",
        "while (line := f()): pass\n",
        "[y for x in z if (y := x)]\n",
        "f(a := 1)\n",
        "del a\ndel a, b\ndel a[0], a.b\n",
        "pass\n",
        "for x in y:\n    break\n    continue\n",
        "def f():\n    return\n",
        "def f():\n    return 1, 2\n",
        "raise\n",
        "raise E\n",
        "raise E from None\n",
        "def f():\n    global a, b\n    nonlocal c\n",
        "assert x\n",
        "assert x, 'message'\n",
        "import a\nimport a.b.c\nimport a.b as c, d\n",
        "from a import b\nfrom a.b import c as d, e\nfrom . import x\nfrom .. import y\nfrom ...a import z\n"
        "from .... import w\nfrom a import (b, c)\nfrom a import (b, c,)\nfrom a import *\n",
        "if a: pass\nelif b: pass\nelif c: pass\nelse: pass\n",
        "while x:\n    pass\nelse:\n    pass\n",
        "for x in y:\n    pass\nelse:\n    pass\n",
        "for a, b in c: pass\n",
        "for a, in c: pass\n",
        "for *a, b in c: pass\n",
        "try:\n    pass\nexcept:\n    pass\n",
        "try:\n    pass\nexcept E:\n    pass\nexcept (F, G) as e:\n    pass\nelse:\n    pass\nfinally:\n    pass\n",
        "try:\n    pass\nfinally:\n    pass\n",
        "with a: pass\nwith a as b: pass\nwith a as b, c as d, e: pass\nwith a as (b, c): pass\n",
        "def f(): pass\n",
        "def f(a, b=1, *args, c, d=2, **kw): pass\n",
        "def f(a, *, b): pass\n",
        "def f(*, a=1,): pass\n",
        "def f(a: int, b: str = 'x', *c: tuple, d: int, **e: dict) -> None: pass\n",
        "def f(**kw,): pass\n",
        "lambda: 0\n",
        "lambda a, b=1, *c, d, **e: a\n",
        "lambda *, a: a\n",
        "f = lambda x: (lambda y: x + y)\n",
        "class A: pass\nclass B(): pass\nclass C(A, B): pass\nclass D(A, metaclass=M, **kw): pass\n",
        "@a\ndef f(): pass\n",
        "@a.b.c\n@d(1, k=2)\nclass C: pass\n",
        "@quarn.bytecode\nasync def f(): pass\n",
        "async def f():\n    await x\n    async for a in b: pass\n    async with c as d: pass\n",
        "async def f():\n    return await g()\n",
        "def g():\n    yield\n    yield 1\n    yield 1, 2\n    x = yield\n    x = yield 1\n    yield from h()\n"
        "    x = yield from h()\n",
        "x = a if b else c\n",
        "x = a if b else c if d else e\n",
        "x = a < b <= c > d >= e == f != g in h not in i is j is not k\n",
        "x = a | b ^ c & d << e >> f + g - h * i @ j / k // l % m ** -n\n",
        "x = ~a + -b - +c\n",
        "x = not a and b or c\n",
        "x = [1, 2, 3]\nx = [*a, *b]\nx = []\nx = [x for x in y]\nx = [x for x in y for z in x if z if x]\n",
        "x = {1, 2}\nx = {x for x in y}\n",
        "x = {}\nx = {1: 2}\nx = {1: 2, 3: 4,}\nx = {k: v for k, v in d.items()}\n",
        "x = (x for x in y)\nx = (1, *a)\n",
        "f(x for x in y)\nf(*a, 1, *b)\nf(**a, **b)\nf(a, b=1, *c, **d)\nf(a,)\n",
        "x[1]\nx[1:2]\nx[:]\nx[::]\nx[1:2:3]\nx[::2]\nx[1:]\nx[:2]\nx[1, 2:3]\nx[a, b]\n",
        "x.a.b.c()\nx()()[0].y\n",
        "x = 'a' 'b' \"c\"\nx = b'a' b'b'\nx = r'\\d' r'\\x'\nx = rb'\\x' br'\\y'\nx = '''a\nb'''\nx = u'x'\n",
        "x = f'{a}' f'{b!r:>{w}}' f'{c=}' f'{{}}'\n",
        "x = 1_000_000 + 0x_ff + 0o17 + 0b1 + 1.5e-3 + 2j + .5\n",
        "x = ...\nx = None\nx = True\nx = False\nx = __debug__\n",
        "if x:\n    if y:\n        pass\n    else:\n        pass\n",
        "x = (1 +\n     2)\n",
        "x = 1 + \\\n    2\n",
        "x = 1; y = 2;\n",
        "X = const(1)\n_Y = const(2)\n",
        "def f():\n    '''doc'''\n    return 1\n",
        "class A:\n    def f(self):\n        return super().f()\n",
        "try:\n    pass\nexcept E as e:\n    pass\n",
        "while True:\n    try:\n        break\n    finally:\n        continue\n",
        "x = [(a, b) for a in range(3) for b in range(a)]\n",
        "print(*a, sep='')\n",
        "x = a.b[c](d)\n",
        "global x\n",
        "x = await_ = async_ = 1\n",
        "x = not_in = 1\n",
    };
    for (const char *src : sources) {
        std::string result = parse(src);
        // Looks for "Error" anywhere in the text, which also contains the identifiers of the tree.
        // A source that mentions a name such as ValueError would fail here although it parsed, so
        // the entries use short names instead.
        EXPECT_EQ(result.find("Error"), std::string::npos) << src << "\n" << result;
    }
}

// Covers how callers read a tree: taking a list apart, asking whether a node is constant and what
// its truth value is, and turning it into an object or a number.
TEST_F(Parse, NodeHelpers) {
    qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
    qn_obj_t exc = catch_raise([&] {
        const char *src = "a, b, c";
        tree = qn_parse(qn_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0), QN_PARSE_EVAL_INPUT);
    });
    ASSERT_EQ(exc, QN_OBJ_NULL);
    qn_parse_node_t *nodes;
    // The root is the eval_input struct and its first child is the expression, here the testlist
    // of a, b and c.
    qn_parse_node_t testlist = qn_parse_node_struct(tree.root)->nodes[0];
    // When the rule matches, nodes points at the children and the count is their number.
    EXPECT_EQ(qn_parse_node_extract_list(&testlist, RULE_testlist, &nodes), 3u);
    EXPECT_EQ(parse_node_text(nodes[2]), "c");
    // A node of any other rule counts as a list of one that holds the node itself. Code walking a
    // list therefore needs no special case for a single element, which the parser stores without a
    // list around it.
    EXPECT_EQ(qn_parse_node_extract_list(&testlist, RULE_arglist, &nodes), 1u);
    EXPECT_EQ(nodes[0], testlist);
    qn_parse_node_t null_node = QN_PARSE_NODE_NULL;
    // A null node is an empty list, so an absent child can be walked in the same way.
    EXPECT_EQ(qn_parse_node_extract_list(&null_node, RULE_testlist, &nodes), 0u);
    qn_parse_tree_clear(&tree);
    // Clearing also resets the chunk pointer. The variable can then be assigned a new tree, as the
    // loops below do.
    EXPECT_EQ(tree.chunk, nullptr);

    // The two truth columns are separate, because for a node that is not constant both are false.
    // A caller may not take "not false" to mean "true".
    struct {
        const char *src;
        bool is_const, is_false, is_true;
        // The repr of the converted object, or nullptr for nodes that are not constants and so are
        // never converted. The rows include () as an empty tuple, which is constant although it is
        // a struct node, and (0,), which is true because it has an element, whatever that element
        // is.
        const char *obj;
    } cases[] = {
        {"0", true, true, false, "0"},
        {"7", true, false, true, "7"},
        {"''", true, true, false, "''"},
        {"'x'", true, false, true, "'x'"},
        {"'not a short string'", true, false, true, "'not a short string'"},
        {"None", true, true, false, "None"},
        {"False", true, true, false, "False"},
        {"True", true, false, true, "True"},
        {"...", true, false, true, "Ellipsis"},
        {"()", true, true, false, "()"},
        {"(0,)", true, false, true, "(0,)"},
        {"0.0", true, true, false, "0.0"},
        {"b''", true, true, false, "b''"},
        {"x", false, false, false, nullptr},
        {"[]", false, false, false, nullptr},
        {"-x", false, false, false, nullptr},
    };
    for (auto &c : cases) {
        exc = catch_raise([&] {
            tree = qn_parse(qn_lexer_new_from_str_len(qstr_from_str("<test>"), c.src, strlen(c.src), 0),
                QN_PARSE_EVAL_INPUT);
        });
        // Stops the test here, since the next line would read through a null root if the parse had
        // raised.
        ASSERT_EQ(exc, QN_OBJ_NULL) << c.src;
        qn_parse_node_t pn = qn_parse_node_struct(tree.root)->nodes[0];
        EXPECT_EQ(qn_parse_node_is_const(pn), c.is_const) << c.src;
        EXPECT_EQ(qn_parse_node_is_const_false(pn), c.is_false) << c.src;
        EXPECT_EQ(qn_parse_node_is_const_true(pn), c.is_true) << c.src;
        // Conversion is tried only for constants; x, [] and -x have no object to give.
        if (c.obj != nullptr) {
            // Done before the tree is cleared, because the object may be held by nothing but the
            // tree.
            EXPECT_EQ(print_to_string(qn_parse_node_convert_to_obj(pn), PRINT_REPR), c.obj) << c.src;
        }
        qn_parse_tree_clear(&tree);
    }

    // A number here means an int or a float. The complex, string and bool rows must be refused, in
    // step with FoldingNumbers, where 1 + 2j and True + 1 are left unfolded. 2 ** 40 covers an
    // integer too large for a leaf, which reaches the helper as an object after folding.
    struct {
        const char *src;
        bool is_number;
    } numbers[] = {{"5", true}, {"2 ** 40", true}, {"1.5", true}, {"2j", false}, {"'5'", false}, {"True", false}};
    for (auto &c : numbers) {
        exc = catch_raise([&] {
            tree = qn_parse(qn_lexer_new_from_str_len(qstr_from_str("<test>"), c.src, strlen(c.src), 0),
                QN_PARSE_EVAL_INPUT);
        });
        ASSERT_EQ(exc, QN_OBJ_NULL) << c.src;
        qn_obj_t obj = QN_OBJ_NULL;
        EXPECT_EQ(qn_parse_node_get_number_maybe(qn_parse_node_struct(tree.root)->nodes[0], &obj), c.is_number) << c.src;
        qn_parse_tree_clear(&tree);
    }
}

// Counts how often the reader is closed, for a parse that succeeds and for three kinds of failure:
// wrong grammar, a number that cannot be converted and an escape that is not implemented.
TEST_F(Parse, LexerIsReleasedEitherWay) {
    // Static because the closing lambda must capture nothing, and a variable with static storage
    // can be used in it without a capture.
    static int closes;
    struct Case {
        const char *src;
        bool raises;
    } cases[] = {{"x = 1", false}, {"x = = 1", true}, {"x = 0x", true}, {"x = '\\N{A}'", true}};
    for (const Case &c : cases) {
        closes = 0;
        qn_reader_t reader;
        // Sets up the whole reader, including its own close function, so the replacement below has
        // to come after it.
        qn_reader_new_mem(&reader, (const uint8_t *)c.src, strlen(c.src), 0);
        // Takes the place of the original close function and so must also free the reader's data;
        // counting alone would leak it on every case.
        reader.close = [](void *data) {
            ++closes;
            m_free(data);
        };
        qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
        qn_obj_t exc = catch_raise([&] { tree = qn_parse(qn_lexer_new(qstr_from_str("<test>"), reader), QN_PARSE_FILE_INPUT); });
        EXPECT_EQ(exc != QN_OBJ_NULL, c.raises) << c.src;
        // Exactly one close is right on both paths: 0 would mean that the reader leaked, and 2
        // that its data was freed twice.
        EXPECT_EQ(closes, 1) << c.src;
        // After a raise the tree still has its initial null values, so this also checks that
        // clearing an empty tree does no harm.
        qn_parse_tree_clear(&tree);
    }
}

TEST_F(Parse, TreeSurvivesCollections) {
    // Every object of a tree is reachable through its chunks.  Collecting
    // before every allocation checks that on every step with fewer lines.
    const int lines = QUARN_DEBUG_GC_STRESS ? 20 : 200;
    std::string src;
    for (int i = 0; i < lines; ++i) {
        // Builds lines such as x0 = (0.5, 'a long string number 0', b'b', 2 ** 40). The float, the
        // string of more than 10 bytes, the bytes and the large integer are all objects, and
        // folding puts them into a tuple that is an object too, so one lost reference anywhere
        // spoils the text compared below.
        src += "x" + std::to_string(i) + " = (" + std::to_string(i) + ".5, 'a long string number " + std::to_string(i)
            + "', b'b', 2 ** 40)\n";
    }
    qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
    qn_obj_t exc = catch_raise([&] {
        tree = qn_parse(qn_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0),
            QN_PARSE_FILE_INPUT);
    });
    ASSERT_EQ(exc, QN_OBJ_NULL);
    // Runs after the parser has finished, so nothing of its working state can keep the objects
    // alive by accident.
    gc_collect();
    // Fill the heap with other objects, so that anything the collection
    // freed is overwritten.
    for (int i = 0; i < (QUARN_DEBUG_GC_STRESS ? 50 : 2000); ++i) {
        qn_obj_new_tuple(4, nullptr);
    }
    qn_parse_node_t *stmts;
    // An ASSERT, because the loop below indexes stmts by line number and a shorter list would be
    // read past its end.
    ASSERT_EQ(qn_parse_node_extract_list(&tree.root, RULE_file_input_2, &stmts), (size_t)lines);
    // Every seventh statement is enough of a sample: 29 of the 200, or 3 of the 20 under stress.
    for (int i = 0; i < lines; i += 7) {
        // The last element is 2 ** 40 after folding, so the tuple compared is the one the parser
        // built and not the text of the source.
        EXPECT_EQ(parse_node_text(stmts[i]), "(expr_stmt x" + std::to_string(i) + " <(" + std::to_string(i)
                + ".5, 'a long string number " + std::to_string(i) + "', b'b', 1099511627776)>)");
    }
    qn_parse_tree_clear(&tree);
}

// Nesting beyond what the heap holds raises MemoryError; nothing overflows.
TEST_F(Parse, DeepNestingRaises) {
    // This is about the bounds of the stacks, not about the collector.
    bool stress = gc_stress_enabled;
    // Set back by hand at the end of the test. The checks in between are EXPECT and not ASSERT,
    // because an early return would leave the setting off for the tests that follow.
    gc_stress_enabled = false;
    struct {
        // The source is open repeated, middle once and close repeated. With two levels the
        // conditional shape reads (1 if (1 if x else 2) else 2). Prefix forms such as "not " have
        // nothing to close.
        const char *open, *middle, *close;
    } shapes[] = {
        {"(", "1", ")"},
        {"[", "1", "]"},
        {"{", "1", "}"},
        {"not ", "x", ""},
        {"-", "1", ""},
        {"lambda: ", "1", ""},
        {"f(", "1", ")"},
        {"x[", "1", "]"},
        {"(1 if ", "x", " else 2)"},
        {"2 ** ", "1", ""},
    };
    // At this depth the longest shape, the conditional one with 14 characters a level, makes a
    // source of about 1.4 million bytes. It is held in a std::string, outside the interpreter's
    // heap.
    const size_t depth = 100000;
    for (auto &s : shapes) {
        std::string src = "x = ";
        for (size_t i = 0; i < depth; ++i) {
            src += s.open;
        }
        src += s.middle;
        for (size_t i = 0; i < depth; ++i) {
            src += s.close;
        }
        auto start = std::chrono::steady_clock::now();
        std::string result = parse(src);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // rfind with position 0 tests only the start of the text, so the end of the message is
        // left open.
        EXPECT_EQ(result.rfind("MemoryError: memory allocation failed", 0), 0u) << s.open << ": " << result;
        // Running out of memory must also come quickly. A step that grew with the square of the
        // depth could still end in the right exception, but hardly within this time.
        EXPECT_LT(seconds, 5.0) << s.open;
    }
    // Deep but within the heap parses.
    std::string src = "x = " + std::string(200, '(') + "1" + std::string(200, ')');
    // All 200 pairs are redundant, so nothing of them may remain in the tree.
    EXPECT_EQ(parse(src), "(expr_stmt x 1)");
    // Deep indentation of blocks.
    src.clear();
    // Line i is indented by i spaces, so each "if" is the whole body of the one before it. The
    // spaces alone come to 4,498,500 characters.
    for (int i = 0; i < 3000; ++i) {
        src += std::string(i, ' ') + "if x:\n";
    }
    src += std::string(3000, ' ') + "pass\n";
    std::string result = parse(src);
    // Both outcomes are accepted because which one occurs depends on the size of the heap. An
    // indentation or syntax error would still fail. Only the first 80 characters are shown, as the
    // printed tree may be very long.
    EXPECT_TRUE(result.rfind("MemoryError", 0) == 0 || result.rfind("(if_stmt", 0) == 0) << result.substr(0, 80);
    gc_stress_enabled = stress;
}

// The fuzz entry point runs on a heap of its own, so these tests do not use
// the fixture.
std::vector<std::string> fuzz_corpus() {
    // Starting points for MutatedPrograms, chosen to touch many parts of the grammar.
    // FuzzCorpusParses requires that each one parses as it stands and searches the result for
    // "Error", so a new entry must be valid and must not use a name with that word in it.
    return {
        "def f(a, b=1, *c, d, **e):\n    '''doc'''\n    return a + b * 2 ** 3\n",
        "class A(B):\n    x = const(1)\n    def g(self):\n        return super().g(*self.x, **{})\n",
        "for i in range(10):\n    if i % 2 and not i or i < 3:\n        continue\n    else:\n        break\nelse:\n    pass\n",
        "try:\n    x = f'{a!r:>{w}} {b=}' 'c{d}'\nexcept (E, F) as e:\n    raise G from e\nfinally:\n    del x\n",
        "x = [y for y in z if y] + {k: v for k, v in d} + (a, 1, 2.5, b'x', None)\n",
        "async def h():\n    async with a as b:\n        await c\n    async for d in e:\n        yield d\n",
        "import a.b as c\nfrom .. import (d, e,)\nX = errno.ENOENT << 2 | 0x10\n",
        "while (n := n - 1) > 0:\n\tlambda x, *y: x[1:2, ::3]\n",
        "if x:\n    a = 1;  b = 2\nelif y:\n  pass\n",
        "s = '''multi\nline''' r'\\raw' '\\u00e9' + b'\\xff\\x00'\n",
    };
}

// A small deterministic generator, so that a failure can be replayed.
struct Random {
    // Must be seeded with a value other than zero, because shifts and exclusive ors turn 0 into 0
    // for ever. From any other seed the state never reaches 0.
    uint32_t state;
    uint32_t next() {
        // One xorshift step; the shifts drop the bits that leave the 32-bit word. A state of 1
        // becomes 8193, is unchanged by the shift to the right, and ends as 270369.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives a value from 0 to n - 1, so n must not be 0. With a state of 1, below(40) is 270369 %
    // 40 = 9. The slight preference for small values does not matter here.
    uint32_t below(uint32_t n) { return next() % n; }
};

size_t fuzz_scale() {
    // Collecting before every allocation makes each input far slower.
    return QUARN_DEBUG_GC_STRESS ? 20 : 1;
}

TEST(ParseFuzz, RandomBytes) {
    Random random{0x2545F491};
    // 20000 inputs normally and 1000 when collections are forced.
    size_t iterations = 20000 / fuzz_scale();
    for (size_t n = 0; n < iterations; ++n) {
        uint8_t buf[64];
        // Lengths run from 0 to 63, so empty input is covered too.
        size_t len = random.below(sizeof(buf));
        for (size_t i = 0; i < len; ++i) {
            buf[i] = (uint8_t)random.next();
        }
        // Nearly all of these inputs are malformed, so 0 has to be the answer for rejected
        // programs as well; a crash or any other value is the failure. The fixed seed makes the
        // same input come up again in the next run.
        ASSERT_EQ(qn_fuzz_parse(buf, len), 0);
    }
}

TEST(ParseFuzz, TokenSoup) {
    // Random sequences of tokens reach much deeper into the parser than
    // random bytes do.
    static const char *const pieces[] = {
        "x", "y", "1", "2.5", "3j", "'s'", "b'b'", "f'{x}'", "f'{", "}", "'''", "(", ")", "[", "]", "{", "}", ",",
        ":", ".", ";", "=", "+", "-", "*", "**", "/", "//", "%", "@", "<<", ">>", "&", "|", "^", "~", "<", "==",
        ":=", "->", "not", "and", "or", "if", "else", "elif", "for", "in", "while", "def", "class", "lambda",
        "return", "yield", "from", "import", "as", "try", "except", "finally", "with", "async", "await", "pass",
        "del", "global", "const", "errno", "ENOENT", "None", "True", "...", "\n", "\n    ", "\n  ", "\\\n", "#c\n",
        " ", "\t", "0x", "1e", "1_0", "\r\n",
    };
    Random random{0x9E3779B9};
    size_t iterations = 20000 / fuzz_scale();
    std::string src;
    for (size_t n = 0; n < iterations; ++n) {
        // Every input opens with a byte from 0 to 2 ahead of the text, as in MutatedPrograms.
        src.assign(1, (char)random.below(3));
        // From 0 to 39 pieces, so some inputs have no text at all.
        size_t count = random.below(40);
        for (size_t i = 0; i < count; ++i) {
            src += pieces[random.below(QN_ARRAY_SIZE(pieces))];
            // The space keeps neighbouring pieces apart, as "1" and "x" would otherwise merge into
            // one token. It also follows the pieces that end in a newline, so the next line starts
            // with one column more than the piece itself shows, and irregular indentation is
            // common.
            src += ' ';
        }
        ASSERT_EQ(qn_fuzz_parse((const uint8_t *)src.data(), src.size()), 0) << escaped(src.data(), src.size());
    }
}

TEST(ParseFuzz, MutatedPrograms) {
    std::vector<std::string> corpus = fuzz_corpus();
    Random random{0xC0FFEE11};
    size_t iterations = 20000 / fuzz_scale();
    for (size_t n = 0; n < iterations; ++n) {
        // The leading byte goes round 0, 1 and 2 in turn, so each value gets a third of the
        // inputs.
        std::string src(1, (char)(n % 3));
        src += corpus[random.below(corpus.size())];
        // One to four edits keep most of the program intact, so the damage is met deep inside
        // constructs and not at the first token.
        size_t edits = 1 + random.below(4);
        for (size_t e = 0; e < edits; ++e) {
            // Picks a position from 1 to the last byte, which leaves the leading byte as it is. It
            // needs at least two bytes, since with one the range would be empty and below would
            // divide by zero; the check at the end of the loop body sees to that.
            size_t pos = 1 + random.below(src.size() - 1);
            switch (random.below(4)) {
                case 0:
                    // Removes one to three bytes; near the end std::string::erase takes only those
                    // that are there.
                    src.erase(pos, 1 + random.below(3));
                    break;
                case 1:
                    // The cast keeps the low 8 bits, so any byte can appear, including NUL and
                    // bytes that are not valid UTF-8.
                    src.insert(pos, 1, (char)random.next());
                    break;
                case 2:
                    // The literal has 16 characters, with { in it twice, and index 16 is its
                    // terminating NUL. Drawing from 17 therefore stays in bounds and sometimes
                    // writes a NUL into the program.
                    src[pos] = "()[]{}'\":,\n {#=\\"[random.below(17)];
                    break;
                default:
                    // Copies up to 19 bytes from anywhere in the input to another place, which
                    // repeats brackets, quotes or parts of lines. substr returns a separate
                    // string, so inserting into the same source is fine.
                    src.insert(pos, src.substr(random.below(src.size()), random.below(20)));
                    break;
            }
            // An erase can leave only the leading byte. Adding one character restores the two
            // bytes that the next choice of a position needs.
            if (src.size() < 2) {
                src += "x";
            }
        }
        ASSERT_EQ(qn_fuzz_parse((const uint8_t *)src.data(), src.size()), 0) << escaped(src.data(), src.size());
    }
}

// Makes sure the mutations start from valid programs. If an entry stopped parsing, the fuzz test
// would still pass but would reach less of the parser.
TEST_F(Parse, FuzzCorpusParses) {
    for (const std::string &program : fuzz_corpus()) {
        std::string result = parse(program);
        EXPECT_EQ(result.find("Error"), std::string::npos) << program << "\n" << result;
    }
}

}  // namespace
