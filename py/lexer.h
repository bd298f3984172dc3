// The lexer: source bytes to Python tokens, one token at a time on demand
// of the parser.  It tracks indentation, decodes string and bytes literals,
// joins adjacent literals, rewrites f-strings into a call of str.format and
// scans numbers (the parser converts their text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/compressed.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

// The grammar tables refer to these numbers, so they are fixed.
typedef enum {
    QN_TOKEN_END = 0,
    QN_TOKEN_INVALID = 1,
    QN_TOKEN_DEDENT_MISMATCH = 2,
    QN_TOKEN_LONELY_STRING_OPEN = 3,
    QN_TOKEN_MALFORMED_FSTRING = 4,
    QN_TOKEN_NEWLINE = 5,
    QN_TOKEN_INDENT = 6,
    QN_TOKEN_DEDENT = 7,

    QN_TOKEN_NAME = 8,
    QN_TOKEN_INTEGER = 9,
    QN_TOKEN_FLOAT_OR_IMAG = 10,
    QN_TOKEN_STRING = 11,
    QN_TOKEN_BYTES = 12,
    QN_TOKEN_ELLIPSIS = 13,

    // Keywords, in the byte order of the keyword table.
    QN_TOKEN_KW_FALSE = 14,
    QN_TOKEN_KW_NONE = 15,
    QN_TOKEN_KW_TRUE = 16,
    QN_TOKEN_KW___DEBUG__ = 17,
    QN_TOKEN_KW_AND = 18,
    QN_TOKEN_KW_AS = 19,
    QN_TOKEN_KW_ASSERT = 20,
    QN_TOKEN_KW_ASYNC = 21,
    QN_TOKEN_KW_AWAIT = 22,
    QN_TOKEN_KW_BREAK = 23,
    QN_TOKEN_KW_CLASS = 24,
    QN_TOKEN_KW_CONTINUE = 25,
    QN_TOKEN_KW_DEF = 26,
    QN_TOKEN_KW_DEL = 27,
    QN_TOKEN_KW_ELIF = 28,
    QN_TOKEN_KW_ELSE = 29,
    QN_TOKEN_KW_EXCEPT = 30,
    QN_TOKEN_KW_FINALLY = 31,
    QN_TOKEN_KW_FOR = 32,
    QN_TOKEN_KW_FROM = 33,
    QN_TOKEN_KW_GLOBAL = 34,
    QN_TOKEN_KW_IF = 35,
    QN_TOKEN_KW_IMPORT = 36,
    QN_TOKEN_KW_IN = 37,
    QN_TOKEN_KW_IS = 38,
    QN_TOKEN_KW_LAMBDA = 39,
    QN_TOKEN_KW_NONLOCAL = 40,
    QN_TOKEN_KW_NOT = 41,
    QN_TOKEN_KW_OR = 42,
    QN_TOKEN_KW_PASS = 43,
    QN_TOKEN_KW_RAISE = 44,
    QN_TOKEN_KW_RETURN = 45,
    QN_TOKEN_KW_TRY = 46,
    QN_TOKEN_KW_WHILE = 47,
    QN_TOKEN_KW_WITH = 48,
    QN_TOKEN_KW_YIELD = 49,

    QN_TOKEN_OP_ASSIGN = 50,  // :=
    QN_TOKEN_OP_TILDE = 51,
    QN_TOKEN_OP_LESS = 52,
    QN_TOKEN_OP_MORE = 53,
    QN_TOKEN_OP_DBL_EQUAL = 54,
    QN_TOKEN_OP_LESS_EQUAL = 55,
    QN_TOKEN_OP_MORE_EQUAL = 56,
    QN_TOKEN_OP_NOT_EQUAL = 57,

    // The binary operators, in the order of the binary-operation numbers:
    // the operation is the token kind minus 36.
    QN_TOKEN_OP_PIPE = 58,
    QN_TOKEN_OP_CARET = 59,
    QN_TOKEN_OP_AMPERSAND = 60,
    QN_TOKEN_OP_DBL_LESS = 61,
    QN_TOKEN_OP_DBL_MORE = 62,
    QN_TOKEN_OP_PLUS = 63,
    QN_TOKEN_OP_MINUS = 64,
    QN_TOKEN_OP_STAR = 65,
    QN_TOKEN_OP_AT = 66,
    QN_TOKEN_OP_DBL_SLASH = 67,
    QN_TOKEN_OP_SLASH = 68,
    QN_TOKEN_OP_PERCENT = 69,
    QN_TOKEN_OP_DBL_STAR = 70,

    // Augmented assignments, each 13 above its operator.
    QN_TOKEN_DEL_PIPE_EQUAL = 71,
    QN_TOKEN_DEL_CARET_EQUAL = 72,
    QN_TOKEN_DEL_AMPERSAND_EQUAL = 73,
    QN_TOKEN_DEL_DBL_LESS_EQUAL = 74,
    QN_TOKEN_DEL_DBL_MORE_EQUAL = 75,
    QN_TOKEN_DEL_PLUS_EQUAL = 76,
    QN_TOKEN_DEL_MINUS_EQUAL = 77,
    QN_TOKEN_DEL_STAR_EQUAL = 78,
    QN_TOKEN_DEL_AT_EQUAL = 79,
    QN_TOKEN_DEL_DBL_SLASH_EQUAL = 80,
    QN_TOKEN_DEL_SLASH_EQUAL = 81,
    QN_TOKEN_DEL_PERCENT_EQUAL = 82,
    QN_TOKEN_DEL_DBL_STAR_EQUAL = 83,

    QN_TOKEN_DEL_PAREN_OPEN = 84,
    QN_TOKEN_DEL_PAREN_CLOSE = 85,
    QN_TOKEN_DEL_BRACKET_OPEN = 86,
    QN_TOKEN_DEL_BRACKET_CLOSE = 87,
    QN_TOKEN_DEL_BRACE_OPEN = 88,
    QN_TOKEN_DEL_BRACE_CLOSE = 89,
    QN_TOKEN_DEL_COMMA = 90,
    QN_TOKEN_DEL_COLON = 91,
    QN_TOKEN_DEL_PERIOD = 92,
    QN_TOKEN_DEL_SEMICOLON = 93,
    QN_TOKEN_DEL_EQUAL = 94,
    QN_TOKEN_DEL_MINUS_MORE = 95,

    QN_TOKEN_NUMBER_OF = 96,
} qn_token_kind_t;

static_assert(QN_TOKEN_DEL_PIPE_EQUAL - 13 == QN_TOKEN_OP_PIPE);
static_assert(QN_TOKEN_DEL_DBL_STAR_EQUAL - 13 == QN_TOKEN_OP_DBL_STAR);

// A position in the source: line and column, both counted from 1; tabs
// advance the column to the next multiple of 8, plus 1.
struct qn_lexer_t {
    qstr source_name;
    qn_reader_t reader;

    // The current character and the next two; QN_LEXER_EOF at the end.
    int32_t chr0, chr1, chr2;
    // The window of the source, kept while the lexer reads the tokens of an
    // f-string's format call from fstring_args.
    int32_t chr0_saved, chr1_saved, chr2_saved;

    size_t line, column;

    int emit_dent;
    int nested_bracket_level;

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;
    // The same levels and the current column counted with a tab as one
    // column: where the two countings disagree on the structure, the
    // indentation depends on the tab width and is refused.
    uint16_t *alt_indent_level;
    size_t alt_column;

    size_t tok_line, tok_column;
    uint8_t tok_kind;
    // What is wrong, for some INVALID and MALFORMED_FSTRING tokens; null
    // for the others.
    qn_rom_error_text_t tok_error;
    vstr_t vstr;

    vstr_t fstring_args;
    size_t fstring_args_idx;

    // The position of chr0_saved, restored with the window.
    size_t line_saved, column_saved;
};

#define QN_LEXER_EOF ((int32_t)-1)

// Each takes over the reader and runs its close when the lexer is freed.
// The first token is scanned before they return.
qn_lexer_t *qn_lexer_new(qstr source_name, qn_reader_t reader);
qn_lexer_t *qn_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
// A lexer over a file read through qn_reader_new_file.
qn_lexer_t *qn_lexer_new_from_file(qstr filename);

void qn_lexer_to_next(qn_lexer_t *lex);
// Null-safe.
void qn_lexer_free(qn_lexer_t *lex);
