// The lexer: token kinds, texts and positions for every literal form,
// indentation, f-string rewriting and the error tokens.
#include <string>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/qnerrno.h"
#include "py/state.h"
#include "tests/unit/parse_printer.h"

namespace {

class Lexer : public VmTest {};

// The tokens of src as text, up to END or the first error token.
std::string lex_all(const std::string &src, bool positions = false) {
    qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
    std::string out;
    for (;;) {
        if (!out.empty()) {
            out += " ";
        }
        out += token_text(lex);
        if (positions) {
            out += "@" + std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column);
        }
        if (lex->tok_kind <= QN_TOKEN_MALFORMED_FSTRING) {
            break;
        }
        qn_lexer_to_next(lex);
    }
    qn_lexer_free(lex);
    return out;
}

struct LexCase {
    std::string src;
    const char *tokens;
};

void expect_tokens(std::initializer_list<LexCase> cases, bool positions = false) {
    for (const LexCase &c : cases) {
        EXPECT_EQ(lex_all(c.src, positions), c.tokens) << "source: " << escaped(c.src.data(), c.src.size());
    }
}

TEST_F(Lexer, NumberingOfTokenKinds) {
    // The grammar tables and the code generator depend on these numbers.
    EXPECT_EQ(QN_TOKEN_NAME, 8);
    EXPECT_EQ(QN_TOKEN_KW_FALSE, 14);
    EXPECT_EQ(QN_TOKEN_KW_YIELD, 49);
    EXPECT_EQ(QN_TOKEN_OP_ASSIGN, 50);
    EXPECT_EQ(QN_TOKEN_OP_PIPE, 58);
    EXPECT_EQ(QN_TOKEN_OP_DBL_STAR, 70);
    EXPECT_EQ(QN_TOKEN_DEL_PIPE_EQUAL, 71);
    EXPECT_EQ(QN_TOKEN_DEL_DBL_STAR_EQUAL, 83);
    EXPECT_EQ(QN_TOKEN_DEL_PAREN_OPEN, 84);
    EXPECT_EQ(QN_TOKEN_DEL_MINUS_MORE, 95);
    EXPECT_EQ(QN_TOKEN_NUMBER_OF, 96);
    // The binary operation of an operator token is its kind minus 36.
    EXPECT_EQ(QN_TOKEN_OP_PIPE - 36, QN_BINARY_OP_OR);
    EXPECT_EQ(QN_TOKEN_OP_PLUS - 36, QN_BINARY_OP_ADD);
    EXPECT_EQ(QN_TOKEN_OP_DBL_STAR - 36, QN_BINARY_OP_POWER);
}

TEST_F(Lexer, EveryOperatorAndKeyword) {
    // Each text lexes as the one token of that kind, whatever follows it.
    for (unsigned kind = QN_TOKEN_KW_FALSE; kind < QN_TOKEN_NUMBER_OF; ++kind) {
        if (kind == QN_TOKEN_KW___DEBUG__) {
            continue;
        }
        std::string text = token_kind_name(kind);
        std::string expected = text + " NAME[x] NEWLINE END";
        if (text == "(" || text == "[" || text == "{" || text == ")" || text == "]" || text == "}") {
            // A bracket left open (or closed more often than opened) hides
            // the newline; the parser rejects the bracket anyway.
            expected = text + " NAME[x] END";
        }
        EXPECT_EQ(lex_all(text + " x"), expected) << text;
    }
    expect_tokens({
        {"a<<=b>>=c**=d//=e", "NAME[a] <<= NAME[b] >>= NAME[c] **= NAME[d] //= NAME[e] NEWLINE END"},
        {"a<<b>>c**d//e->f", "NAME[a] << NAME[b] >> NAME[c] ** NAME[d] // NAME[e] -> NAME[f] NEWLINE END"},
        {"a<=b>=c==d!=e:=f", "NAME[a] <= NAME[b] >= NAME[c] == NAME[d] != NAME[e] := NAME[f] NEWLINE END"},
        {"a.b...c..d", "NAME[a] . NAME[b] ... NAME[c] . . NAME[d] NEWLINE END"},
        {"a=-b", "NAME[a] = - NAME[b] NEWLINE END"},
        {"a=>b", "NAME[a] = > NAME[b] NEWLINE END"},
        // Keywords are whole names only.
        {"iffy in_ Not None_", "NAME[iffy] NAME[in_] NAME[Not] NAME[None_] NEWLINE END"},
        {"_ __x x1 \xc3\xa9t\xc3\xa9", "NAME[_] NAME[__x] NAME[x1] NAME[\\xc3\\xa9t\\xc3\\xa9] NEWLINE END"},
    });
}

TEST_F(Lexer, DebugIsAConstant) {
    expect_tokens({{"__debug__", "True NEWLINE END"}});
    QN_STATE_VM(qn_optimise_value) = 1;
    expect_tokens({{"__debug__", "False NEWLINE END"}});
    QN_STATE_VM(qn_optimise_value) = 0;
}

TEST_F(Lexer, BytesThatStartNoToken) {
    expect_tokens({
        {"a ! b", "NAME[a] INVALID"},
        {"$", "INVALID"},
        {"a ? b", "NAME[a] INVALID"},
        {"`x`", "INVALID"},
        {"a \\ b", "NAME[a] INVALID"},
        {std::string("a\0b", 3), "NAME[a] INVALID"},
    });
}

TEST_F(Lexer, Positions) {
    expect_tokens(
        {
            {"x = 1\n", "NAME[x]@1:1 =@1:3 INTEGER[1]@1:5 NEWLINE@1:6 END@2:1"},
            // A NEWLINE carries the position of the line end it stands for;
            // blank and comment lines make no tokens.
            {"a  # c\n\n  # d\nb", "NAME[a]@1:1 NEWLINE@1:7 NAME[b]@4:1 NEWLINE@4:2 END@5:1"},
            // Tab stops are at columns 9, 17, ...
            {"if a:\n\tb\n", "if@1:1 NAME[a]@1:4 :@1:5 NEWLINE@1:6 INDENT@2:9 NAME[b]@2:9 NEWLINE@2:10 DEDENT@3:1 END@3:1"},
            {"(a\n,\tb)", "(@1:1 NAME[a]@1:2 ,@2:1 NAME[b]@2:9 )@2:10 NEWLINE@2:11 END@3:1"},
            // Multi-byte characters count one column per byte.
            {"'\xc3\xa9' x", "STRING[\\xc3\\xa9]@1:1 NAME[x]@1:6 NEWLINE@1:7 END@2:1"},
            {"a \\\n b", "NAME[a]@1:1 NAME[b]@2:2 NEWLINE@2:3 END@3:1"},
            // A dedent to no level is reported where the line starts.
            {"if x:\n    a\n  b\n", "if@1:1 NAME[x]@1:4 :@1:5 NEWLINE@1:6 INDENT@2:5 NAME[a]@2:5 DEDENT_MISMATCH@3:3"},
        },
        true);
}

TEST_F(Lexer, LineEnds) {
    // Every input ends with a newline; CR and CR LF are newlines.
    const char *two_lines = "NAME[a] NEWLINE NAME[b] NEWLINE END";
    expect_tokens({
        {"a\nb\n", two_lines},
        {"a\nb", two_lines},
        {"a\r\nb\r\n", two_lines},
        {"a\rb\r", two_lines},
        {"a\rb", two_lines},
        {"a\r\n\r\nb", two_lines},
        {"", "END"},
        {"\n", "NEWLINE END"},
        {"   ", "NEWLINE END"},
        {"# only a comment", "NEWLINE END"},
        {"a # comment without newline", "NAME[a] NEWLINE END"},
    });
}

TEST_F(Lexer, BracketsAndContinuations) {
    expect_tokens({
        {"f(a,\n  b)\nc", "NAME[f] ( NAME[a] , NAME[b] ) NEWLINE NAME[c] NEWLINE END"},
        {"[\n1,\n]", "[ INTEGER[1] , ] NEWLINE END"},
        {"{\n}\n", "{ } NEWLINE END"},
        {"x = 1 + \\\n    2", "NAME[x] = INTEGER[1] + INTEGER[2] NEWLINE END"},
        // Indentation inside brackets is not indentation.
        {"if (a and\n        b):\n    c", "if ( NAME[a] and NAME[b] ) : NEWLINE INDENT NAME[c] NEWLINE DEDENT END"},
    });
}

TEST_F(Lexer, Indentation) {
    expect_tokens({
        {"if a:\n  b\n  c\nd\n", "if NAME[a] : NEWLINE INDENT NAME[b] NEWLINE NAME[c] NEWLINE DEDENT NAME[d] NEWLINE END"},
        // One NEWLINE, then one DEDENT per level left, at the end as well.
        {"a:\n b:\n  c:\n   d\ne",
         "NAME[a] : NEWLINE INDENT NAME[b] : NEWLINE INDENT NAME[c] : NEWLINE INDENT NAME[d] NEWLINE DEDENT DEDENT DEDENT NAME[e] "
         "NEWLINE END"},
        {"a:\n b:\n  c", "NAME[a] : NEWLINE INDENT NAME[b] : NEWLINE INDENT NAME[c] NEWLINE DEDENT DEDENT END"},
        // A dedent to a column that is on no level.
        {"if x:\n    a\n  b\n", "if NAME[x] : NEWLINE INDENT NAME[a] DEDENT_MISMATCH"},
        // Indentation must not depend on the width of a tab: a tab and 8
        // blanks are the same column, but not the same indentation.
        {"if x:\n\ta\n        b\n", "if NAME[x] : NEWLINE INDENT NAME[a] DEDENT_MISMATCH"},
        {"if x:\n        a\n\tb\n", "if NAME[x] : NEWLINE INDENT NAME[a] DEDENT_MISMATCH"},
        {"if x:\n    a\n\tb\n", "if NAME[x] : NEWLINE INDENT NAME[a] DEDENT_MISMATCH"},
        {"if x:\n\ta\n\tb\n  c\n", "if NAME[x] : NEWLINE INDENT NAME[a] NEWLINE NAME[b] DEDENT_MISMATCH"},
        {"if x:\n\tif y:\n\t\ta\n\tb\n",
         "if NAME[x] : NEWLINE INDENT if NAME[y] : NEWLINE INDENT NAME[a] NEWLINE DEDENT NAME[b] NEWLINE DEDENT END"},
        // Blank lines and comment lines at any indentation do not count.
        {"if x:\n  a\n\n      # c\n \n  b", "if NAME[x] : NEWLINE INDENT NAME[a] NEWLINE NAME[b] NEWLINE DEDENT END"},
        // An indented first line is reported as INDENT; a first line that is
        // blank is not.
        {"  x = 1", "INDENT = INTEGER[1] NEWLINE END"},
        {"\n  x", "NEWLINE INDENT NAME[x] NEWLINE DEDENT END"},
        {"  # comment\nx", "NEWLINE NAME[x] NEWLINE END"},
    });
    // Deep indentation grows the level stack.
    std::string src;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        src += std::string(i, ' ') + "a:\n";
        expected += "NAME[a] : NEWLINE INDENT ";
    }
    src += std::string(40, ' ') + "b\n";
    expected += "NAME[b] NEWLINE";
    for (int i = 0; i < 40; ++i) {
        expected += " DEDENT";
    }
    expected += " END";
    expect_tokens({{src, expected.c_str()}});
    // An indentation the level stack cannot record is rejected.
    expect_tokens({{"a:\n" + std::string(70000, ' ') + "b", "NAME[a] : INVALID"}});
}

TEST_F(Lexer, StringLiterals) {
    expect_tokens({
        {"'a' \"b\"", "STRING[ab] NEWLINE END"},
        {"'''a'b''c''' \"\"\"d\"\"e\"\"\"", "STRING[a'b''cd\"\"e] NEWLINE END"},
        {"'''line\nbreak'''", "STRING[line\\nbreak] NEWLINE END"},
        {"''", "STRING[] NEWLINE END"},
        {"''''''", "STRING[] NEWLINE END"},
        {"'\"' \"'\"", "STRING[\"'] NEWLINE END"},
        // Adjacent literals join across blanks, comments, continuations and
        // bracketed newlines, but not across a logical line end.
        {"('a' # c\n 'b' \\\n 'c')", "( STRING[abc] ) NEWLINE END"},
        {"'a'\n'b'", "STRING[a] NEWLINE STRING[b] NEWLINE END"},
        // A bytes literal does not join a string, nor a string a bytes.
        {"'a' b'b'", "STRING[a] BYTES[b] NEWLINE END"},
        {"b'a' 'b' b'c'", "BYTES[a] STRING[b] BYTES[c] NEWLINE END"},
        {"b'a' b'b'", "BYTES[ab] NEWLINE END"},
        // A bytes literal holds ASCII characters only; escapes give the
        // other bytes.
        {"b'\xc3\xa9'", "INVALID"},
        {"rb'a\xc3\xa9'", "INVALID"},
        {"b'a' b'\xc3\xa9'", "INVALID"},
        {"b'\\xe9' '\xc3\xa9'", "BYTES[\\xe9] STRING[\\xc3\\xa9] NEWLINE END"},
        // Prefixes are lower case only.
        {"B'x' R'y' F'z'", "NAME[B] STRING[x] NAME[R] STRING[y] NAME[F] STRING[z] NEWLINE END"},
        {"u'\\x41' r'\\x41' br'\\x41' rb'\\x41'", "STRING[A\\\\x41] BYTES[\\\\x41\\\\x41] NEWLINE END"},
        {"ur'x'", "NAME[ur] STRING[x] NEWLINE END"},
        {"bu'x'", "NAME[bu] STRING[x] NEWLINE END"},
        // Unterminated literals.
        {"'abc", "LONELY_STRING_OPEN"},
        {"'abc\ndef'", "LONELY_STRING_OPEN"},
        {"x = '''abc\n", "NAME[x] = LONELY_STRING_OPEN"},
        {"'''a''", "LONELY_STRING_OPEN"},
        {"'a' 'b", "LONELY_STRING_OPEN"},
    });
}

TEST_F(Lexer, Escapes) {
    expect_tokens({
        {"'\\a\\b\\f\\n\\r\\t\\v'", "STRING[\\x07\\x08\\x0c\\n\\x0d\\x09\\x0b] NEWLINE END"},
        {"'\\\\ \\' \\\"'", "STRING[\\\\ ' \"] NEWLINE END"},
        {"'a\\\nb'", "STRING[ab] NEWLINE END"},
        {"'\\0\\7\\101\\1011\\400'", "STRING[\\x00\\x07AA1\\xc4\\x80] NEWLINE END"},
        {"'\\x41\\x4a\\x4A'", "STRING[AJJ] NEWLINE END"},
        {"'\\u00e9\\U0001F600'", "STRING[\\xc3\\xa9\\xf0\\x9f\\x98\\x80] NEWLINE END"},
        // Unknown escapes keep their backslash.
        {"'\\q\\ \\8'", "STRING[\\\\q\\\\ \\\\8] NEWLINE END"},
        // In bytes, \u and \U are not escapes; values above 255 are invalid.
        {"b'\\u1234\\U00012345'", "BYTES[\\\\u1234\\\\U00012345] NEWLINE END"},
        {"b'\\xff\\377\\0'", "BYTES[\\xff\\xff\\x00] NEWLINE END"},
        {"b'\\400'", "INVALID"},
        {"b'\\N{DASH}'", "BYTES[\\\\N{DASH}] NEWLINE END"},
        // Missing hex digits and code points beyond Unicode are invalid.
        {"'\\x4z'", "INVALID"},
        {"'\\x'", "INVALID"},
        {"'\\u12'", "INVALID"},
        {"'\\U00110000'", "INVALID"},
        {"'\\x41' '\\x4'", "INVALID"},
        // Raw literals keep every backslash, and a backslash protects the
        // quote, another backslash and a line end.
        {"r'\\n\\'\\\\'", "STRING[\\\\n\\\\'\\\\\\\\] NEWLINE END"},
        {"r'a\\\nb'", "STRING[a\\\\\\nb] NEWLINE END"},
        {"r'''\\''''", "STRING[\\\\'] NEWLINE END"},
        // An escaped quote does not count towards the closing quotes.
        {"'''a\\''''", "STRING[a'] NEWLINE END"},
    });
    static const char name_escape[] = "'\\N{BULLET}'";
    qn_obj_t exc = catch_raise(
        [] { qn_lexer_new_from_str_len(qstr_from_str("<test>"), name_escape, sizeof(name_escape) - 1, 0); });
    ASSERT_TRUE(qn_obj_is_exception_instance(exc));
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "NotImplementedError: unicode name escapes");
}

TEST_F(Lexer, Numbers) {
    expect_tokens({
        {"0 12 1_000 0x1e5 0XFF 0o17 0b1_01", "INTEGER[0] INTEGER[12] INTEGER[1000] INTEGER[0x1e5] INTEGER[0XFF] "
                                              "INTEGER[0o17] INTEGER[0b101] NEWLINE END"},
        {"1e-5 1E5 1e+5 1.5 .5 5. 1j 1J 1.5e3j", "FLOAT_OR_IMAG[1e-5] FLOAT_OR_IMAG[1e5] FLOAT_OR_IMAG[1e+5] "
                                                 "FLOAT_OR_IMAG[1.5] FLOAT_OR_IMAG[.5] FLOAT_OR_IMAG[5.] "
                                                 "FLOAT_OR_IMAG[1j] FLOAT_OR_IMAG[1J] FLOAT_OR_IMAG[1.5e3j] NEWLINE END"},
        // Letters and points join the number; the conversion decides.
        {"1..real", "FLOAT_OR_IMAG[1..real] NEWLINE END"},
        {"1abc 0x1.5", "INTEGER[1abc] INTEGER[0x1.5] NEWLINE END"},
        {"1 .x", "INTEGER[1] . NAME[x] NEWLINE END"},
        {"1-2", "INTEGER[1] - INTEGER[2] NEWLINE END"},
        {"1e-2-3", "FLOAT_OR_IMAG[1e-2] - INTEGER[3] NEWLINE END"},
        {"x.5", "NAME[x] FLOAT_OR_IMAG[.5] NEWLINE END"},
        // Underscores stand between digits, or after the base letter.
        {"0x_1f 0b_1 0o_7 0xe_f 1.5_5 .5_5 1e1_0 0_0", "INTEGER[0x1f] INTEGER[0b1] INTEGER[0o7] INTEGER[0xef] "
                                                     "FLOAT_OR_IMAG[1.55] FLOAT_OR_IMAG[.55] FLOAT_OR_IMAG[1e10] "
                                                     "INTEGER[00] NEWLINE END"},
        // Several together group digits as one does.
        {"1__0 0x__f 1.0__5", "INTEGER[10] INTEGER[0xf] FLOAT_OR_IMAG[1.05] NEWLINE END"},
        {"1__", "INVALID"},
        {"x = 1_", "NAME[x] = INVALID"},
        {"0_x1", "INVALID"},
        {"0x1_", "INVALID"},
        {"1_.5", "INVALID"},
        {"1._5", "INVALID"},
        {"1e_5", "INVALID"},
        {"1_e5", "INVALID"},
        {"1_j", "INVALID"},
    });
}

TEST_F(Lexer, FStrings) {
    expect_tokens({
        {"f'a{x!r:>4}b'", "STRING[a{!r:>4}b] . NAME[format] ( ( NAME[x] ) , ) NEWLINE END"},
        {"f'{x=}'", "STRING[x={}] . NAME[format] ( ( NAME[x] ) , ) NEWLINE END"},
        {"f'{x = :>3}'", "STRING[x = {:>3}] . NAME[format] ( ( NAME[x] ) , ) NEWLINE END"},
        {"f'{a == b}'", "STRING[{}] . NAME[format] ( ( NAME[a] == NAME[b] ) , ) NEWLINE END"},
        {"f'{{}}'", "STRING[{{}}] . NAME[format] ( ) NEWLINE END"},
        {"f''", "STRING[] . NAME[format] ( ) NEWLINE END"},
        {"f'{x!s}'", "STRING[{!s}] . NAME[format] ( ( NAME[x] ) , ) NEWLINE END"},
        // A nested replacement field in the format spec is one more argument.
        {"f'{x:{w}}'", "STRING[{:{}}] . NAME[format] ( ( NAME[x] ) , ( NAME[w] ) , ) NEWLINE END"},
        {"f'{x:>{w}.{p}}'", "STRING[{:>{}.{}}] . NAME[format] ( ( NAME[x] ) , ( NAME[w] ) , ( NAME[p] ) , ) NEWLINE END"},
        // Doubled braces are text outside a field; in a format spec { opens
        // a nested field.
        {"f'a}}b{x}}}'", "STRING[a}}b{}}}] . NAME[format] ( ( NAME[x] ) , ) NEWLINE END"},
        {"f'{x:{{y}}}'", "STRING[{:{}}] . NAME[format] ( ( NAME[x] ) , ( { NAME[y] } ) , ) NEWLINE END"},
        // Brackets, other quotes and `!=` stay inside the expression.
        {"f'{d[\"}\"]}'", "STRING[{}] . NAME[format] ( ( NAME[d] [ STRING[}] ] ) , ) NEWLINE END"},
        {"f\"{f(a, {'k': 1})}\"",
         "STRING[{}] . NAME[format] ( ( NAME[f] ( NAME[a] , { STRING[k] : INTEGER[1] } ) ) , ) NEWLINE END"},
        {"f'{a!=b}'", "STRING[{}] . NAME[format] ( ( NAME[a] != NAME[b] ) , ) NEWLINE END"},
        {"f'{(x:=1)}'", "STRING[{}] . NAME[format] ( ( ( NAME[x] := INTEGER[1] ) ) , ) NEWLINE END"},
        // Adjacent f-strings share one call; a plain part has its braces
        // doubled, before or after the first f-string.
        {"f'{a}' f'{b}'", "STRING[{}{}] . NAME[format] ( ( NAME[a] ) , ( NAME[b] ) , ) NEWLINE END"},
        {"'{a}' f'{b}'", "STRING[{{a}}{}] . NAME[format] ( ( NAME[b] ) , ) NEWLINE END"},
        {"f'{b}' '{a}' '\\x7d'", "STRING[{}{{a}}}}] . NAME[format] ( ( NAME[b] ) , ) NEWLINE END"},
        {"f'\\x7b{b}'", "STRING[{{{}] . NAME[format] ( ( NAME[b] ) , ) NEWLINE END"},
        {"'{' '}'", "STRING[{}] NEWLINE END"},
        // The call comes after the string and before what follows it.
        {"x = f'{a}' + y\nz", "NAME[x] = STRING[{}] . NAME[format] ( ( NAME[a] ) , ) + NAME[y] NEWLINE NAME[z] NEWLINE END"},
        {"rf'\\{x}'", "STRING[\\\\{}] . NAME[format] ( ( NAME[x] ) , ) NEWLINE END"},
        {"f'''{x\n+ 1}'''", "STRING[{}] . NAME[format] ( ( NAME[x] + INTEGER[1] ) , ) NEWLINE END"},
        {"f'''{d['a']}'''", "STRING[{}] . NAME[format] ( ( NAME[d] [ STRING[a] ] ) , ) NEWLINE END"},
        {"f'{a if\"x\"else b}'", "STRING[{}] . NAME[format] ( ( NAME[a] if STRING[x] else NAME[b] ) , ) NEWLINE END"},
    });
}

TEST_F(Lexer, MalformedFStrings) {
    expect_tokens({
        // An expression that runs into the end of the input or of a line
        // (in a single-quoted literal) is not copied any further.
        {"f'{x", "MALFORMED_FSTRING"},
        {"f'{x\n}'", "MALFORMED_FSTRING"},
        {"f'{x'", "MALFORMED_FSTRING"},
        {"f'{x' + '}'", "MALFORMED_FSTRING"},
        {"f'''{x", "MALFORMED_FSTRING"},
        {"f'''{x'''", "MALFORMED_FSTRING"},
        {"f'{d[\"a\n\"]}'", "MALFORMED_FSTRING"},
        // f-strings do not nest.
        {"f'{f\"{x}\"}'", "MALFORMED_FSTRING"},
        {"f'{rf\"a\"}'", "MALFORMED_FSTRING"},
        {"f'{x + fr\"a\"}'", "MALFORMED_FSTRING"},
        // Comments, backslashes, empty expressions and stray closing
        // brackets.
        {"f'{x # c}'", "MALFORMED_FSTRING"},
        {"f'{x\\n}'", "MALFORMED_FSTRING"},
        {"f'{}'", "MALFORMED_FSTRING"},
        {"f'{ }'", "MALFORMED_FSTRING"},
        {"f'{=}'", "MALFORMED_FSTRING"},
        {"f'{a)}'", "MALFORMED_FSTRING"},
        {"f'{a]}'", "MALFORMED_FSTRING"},
        {"'a' f'{'", "MALFORMED_FSTRING"},
        // A } outside a field must be doubled; a field must be closed, and
        // nests only once.
        {"f'}'", "MALFORMED_FSTRING"},
        {"f'a}b'", "MALFORMED_FSTRING"},
        {"f'{x:a}b}'", "MALFORMED_FSTRING"},
        {"f'{x:}}'", "MALFORMED_FSTRING"},
        {"f'{x:{y}'", "MALFORMED_FSTRING"},
        {"f'{x:{'", "MALFORMED_FSTRING"},
        {"f'{x!r'", "MALFORMED_FSTRING"},
        {"f'''{x:{y}'''", "MALFORMED_FSTRING"},
        {"f'{x:{y:{z}}}'", "MALFORMED_FSTRING"},
    });
    // Nothing of a malformed f-string is left to be lexed as a format call.
    qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("<test>"), "f'{a}{b", 7, 0);
    EXPECT_EQ(lex->tok_kind, QN_TOKEN_MALFORMED_FSTRING);
    EXPECT_EQ(lex->fstring_args.len, 0u);
    qn_lexer_free(lex);
}

TEST_F(Lexer, LinesAfterAMultiLineFStringExpression) {
    // The expression's newlines are read twice, once from the source and
    // once from the format call; the line count must see them once.
    expect_tokens({{"x = f'''{a\n}'''\ny", "NAME[x]@1:1 =@1:3 STRING[{}]@1:5 .@2:5 NAME[format]@2:6 (@2:12 (@2:13 "
                                           "NAME[a]@2:14 )@3:1 ,@3:2 )@3:3 NEWLINE@2:5 NAME[y]@3:1 NEWLINE@3:2 END@4:1"}},
        true);
}

TEST_F(Lexer, ReaderIsClosedOnce) {
    static int closes;
    closes = 0;
    struct counting_reader_t {
        const char *p;
    };
    qn_reader_t reader;
    counting_reader_t *data = (counting_reader_t *)m_malloc(sizeof(counting_reader_t));
    data->p = "x = 1";
    reader.data = data;
    reader.readbyte = [](void *d) -> uintptr_t {
        counting_reader_t *r = (counting_reader_t *)d;
        return *r->p ? (uint8_t)*r->p++ : QN_READER_EOF;
    };
    reader.close = [](void *) { ++closes; };
    qn_lexer_t *lex = qn_lexer_new(qstr_from_str("<test>"), reader);
    while (lex->tok_kind != QN_TOKEN_END) {
        qn_lexer_to_next(lex);
    }
    // The reader keeps reporting the end once it is exhausted.
    qn_lexer_to_next(lex);
    EXPECT_EQ(lex->tok_kind, QN_TOKEN_END);
    qn_lexer_free(lex);
    qn_lexer_free(nullptr);
    EXPECT_EQ(closes, 1);
}

TEST_F(Lexer, ReadErrorRaisesOSErrorAndClosesTheReader) {
    // The reader fails after `good` bytes: while the lexer is being built
    // (the priming reads), on the first token, and in the middle of a line.
    static int closes;
    struct failing_reader_t {
        const char *p;
        size_t good;
    };
    for (size_t good : {0, 2, 9}) {
        SCOPED_TRACE(good);
        closes = 0;
        qn_reader_t reader;
        failing_reader_t *data = (failing_reader_t *)m_malloc(sizeof(failing_reader_t));
        data->p = "x = 1\ny = 2\nz = 3\n";
        data->good = good;
        reader.data = data;
        reader.readbyte = [](void *d) -> uintptr_t {
            failing_reader_t *r = (failing_reader_t *)d;
            if (r->good == 0) {
                return QN_READER_ERROR(QN_EIO);
            }
            r->good -= 1;
            return (uint8_t)*r->p++;
        };
        reader.close = [](void *) { ++closes; };
        qn_obj_t exc = catch_raise([&] {
            qn_lexer_t *lex = qn_lexer_new(qstr_from_str("<test>"), reader);
            qn_parse(lex, QN_PARSE_FILE_INPUT);
        });
        ASSERT_NE(exc, QN_OBJ_NULL);
        ASSERT_TRUE(qn_obj_exception_match(exc, &qn_type_OSError));
        qn_obj_exception_t *native = qn_obj_exception_get_native(exc);
        ASSERT_GE(native->args->len, 1u);
        EXPECT_EQ(native->args->items[0], qn_obj_new_small_int(QN_EIO));
        EXPECT_EQ(closes, 1);
    }
}

TEST_F(Lexer, MemoryReaderFreesOnlyOwnedBuffers) {
    struct Case {
        size_t free_len;
        bool freed;
    } cases[] = {{0, false}, {QN_READER_IS_ROM, false}, {4, true}};
    for (const Case &c : cases) {
        char *buf = (char *)m_malloc_without_collect(4);
        memcpy(buf, "a=1\n", 4);
        qn_reader_t reader;
        qn_reader_new_mem(&reader, (const uint8_t *)buf, 4, c.free_len);
        EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'a');
        reader.close(reader.data);
        // A freed block is no longer an allocation of the heap.
        EXPECT_EQ(gc_nbytes(buf) == 0, c.freed) << c.free_len;
        if (!c.freed) {
            m_free(buf);
        }
    }
}

}  // namespace
