// The lexer.  It never raises for malformed input: it hands the parser an
// error token (INVALID, DEDENT_MISMATCH, LONELY_STRING_OPEN or
// MALFORMED_FSTRING), with tok_error naming the fault when it is more
// specific than invalid syntax, and the parser turns it into the exception.
//
// An f-string is lexed as a STRING holding the format text followed by the
// tokens of a call `.format((expr1),(expr2),)`: while scanning the literal
// the lexer copies each embedded expression into fstring_args, and at the
// next token it lexes that buffer before going on with the source.
#include "py/lexer.h"

#include <cstring>

#include "py/runtime.h"
#include "py/state.h"

// Character classes of bytes below 128; every byte from 128 up is none of them.
static bool char_is_space(int32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool char_is_alpha(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool char_is_digit(int32_t c) {
    return c >= '0' && c <= '9';
}

static bool char_is_hex_digit(int32_t c) {
    return char_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static unsigned hex_digit_value(int32_t c) {
    if (c <= '9') {
        return (unsigned)(c - '0');
    }
    return (unsigned)((c | 0x20) - 'a' + 10);
}

// Names are ASCII letters, digits and `_`, plus every byte of a UTF-8
// sequence.
static bool char_is_name_head(int32_t c) {
    return char_is_alpha(c) || c == '_' || c >= 0x80;
}

static bool char_is_name_tail(int32_t c) {
    return char_is_name_head(c) || char_is_digit(c);
}

static bool char_is_quote(int32_t c) {
    return c == '\'' || c == '"';
}

// Sorted by byte value, so that the scan can stop at the first entry that
// sorts after the name; a keyword's token kind is 14 plus its index.
static const char *const keyword_table[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal",
    "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(QN_ARRAY_SIZE(keyword_table) == QN_TOKEN_KW_YIELD - QN_TOKEN_KW_FALSE + 1);

// Operators and delimiters, longest first so that the first match is the
// longest one.
struct operator_t {
    char text[4];
    uint8_t kind;
};

static const operator_t operator_table[] = {
    {"**=", QN_TOKEN_DEL_DBL_STAR_EQUAL},
    {"//=", QN_TOKEN_DEL_DBL_SLASH_EQUAL},
    {"<<=", QN_TOKEN_DEL_DBL_LESS_EQUAL},
    {">>=", QN_TOKEN_DEL_DBL_MORE_EQUAL},
    {"...", QN_TOKEN_ELLIPSIS},
    {":=", QN_TOKEN_OP_ASSIGN},
    {"==", QN_TOKEN_OP_DBL_EQUAL},
    {"<=", QN_TOKEN_OP_LESS_EQUAL},
    {">=", QN_TOKEN_OP_MORE_EQUAL},
    {"!=", QN_TOKEN_OP_NOT_EQUAL},
    {"<<", QN_TOKEN_OP_DBL_LESS},
    {">>", QN_TOKEN_OP_DBL_MORE},
    {"**", QN_TOKEN_OP_DBL_STAR},
    {"//", QN_TOKEN_OP_DBL_SLASH},
    {"->", QN_TOKEN_DEL_MINUS_MORE},
    {"|=", QN_TOKEN_DEL_PIPE_EQUAL},
    {"^=", QN_TOKEN_DEL_CARET_EQUAL},
    {"&=", QN_TOKEN_DEL_AMPERSAND_EQUAL},
    {"+=", QN_TOKEN_DEL_PLUS_EQUAL},
    {"-=", QN_TOKEN_DEL_MINUS_EQUAL},
    {"*=", QN_TOKEN_DEL_STAR_EQUAL},
    {"@=", QN_TOKEN_DEL_AT_EQUAL},
    {"/=", QN_TOKEN_DEL_SLASH_EQUAL},
    {"%=", QN_TOKEN_DEL_PERCENT_EQUAL},
    {"(", QN_TOKEN_DEL_PAREN_OPEN},
    {")", QN_TOKEN_DEL_PAREN_CLOSE},
    {"[", QN_TOKEN_DEL_BRACKET_OPEN},
    {"]", QN_TOKEN_DEL_BRACKET_CLOSE},
    {"{", QN_TOKEN_DEL_BRACE_OPEN},
    {"}", QN_TOKEN_DEL_BRACE_CLOSE},
    {",", QN_TOKEN_DEL_COMMA},
    {":", QN_TOKEN_DEL_COLON},
    {".", QN_TOKEN_DEL_PERIOD},
    {";", QN_TOKEN_DEL_SEMICOLON},
    {"=", QN_TOKEN_DEL_EQUAL},
    {"~", QN_TOKEN_OP_TILDE},
    {"<", QN_TOKEN_OP_LESS},
    {">", QN_TOKEN_OP_MORE},
    {"|", QN_TOKEN_OP_PIPE},
    {"^", QN_TOKEN_OP_CARET},
    {"&", QN_TOKEN_OP_AMPERSAND},
    {"+", QN_TOKEN_OP_PLUS},
    {"-", QN_TOKEN_OP_MINUS},
    {"*", QN_TOKEN_OP_STAR},
    {"@", QN_TOKEN_OP_AT},
    {"/", QN_TOKEN_OP_SLASH},
    {"%", QN_TOKEN_OP_PERCENT},
};

// A failed read raises OSError: taking it for the end of the input would
// run a truncated program.
static uintptr_t read_source_byte(qn_lexer_t *lex) {
    uintptr_t b = lex->reader.readbyte(lex->reader.data);
    if (QN_UNLIKELY(QN_READER_IS_ERROR(b))) {
        qn_raise_OSError(QN_READER_ERRNO(b));
    }
    return b;
}

static void next_char(qn_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
        lex->alt_column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column - 1) / 8 + 1) * 8 + 1;
        lex->alt_column += 1;
    } else {
        lex->column += 1;
        lex->alt_column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // The format call is lexed; go on with the source where it was
            // left, at the position it was left.
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            lex->line = lex->line_saved;
            lex->column = lex->column_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
        return;
    }

    uintptr_t b = read_source_byte(lex);
    lex->chr2 = b == QN_READER_EOF ? QN_LEXER_EOF : (int32_t)b;

    // CR and CR LF count as one LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            b = read_source_byte(lex);
            lex->chr2 = b == QN_READER_EOF ? QN_LEXER_EOF : (int32_t)b;
        }
    }

    // Every input ends with a newline.
    if (lex->chr2 == QN_LEXER_EOF && lex->chr1 != QN_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Skips blanks, comments and line continuations.  Returns true when it
// stopped at a newline that ends a logical line (stop_at_newline set and no
// bracket open); otherwise newlines are skipped as well.
static bool skip_whitespace(qn_lexer_t *lex, bool stop_at_newline) {
    while (lex->chr0 != QN_LEXER_EOF) {
        if (lex->chr0 == '\n') {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (char_is_space(lex->chr0)) {
            next_char(lex);
        } else if (lex->chr0 == '#') {
            while (lex->chr0 != QN_LEXER_EOF && lex->chr0 != '\n') {
                next_char(lex);
            }
        } else if (lex->chr0 == '\\' && lex->chr1 == '\n' && lex->chr2 != QN_LEXER_EOF) {
            // A continuation needs a line to continue on: a backslash
            // ending the input is left to be reported as a token.
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// The length of the literal prefix at chr0 (0, 1 or 2) when a string or
// bytes literal starts here, else -1.
static int literal_prefix_length(const qn_lexer_t *lex) {
    if (char_is_quote(lex->chr0)) {
        return 0;
    }
    int32_t a = lex->chr0;
    int32_t b = lex->chr1;
    if ((a == 'b' || a == 'f' || a == 'r' || a == 'u') && char_is_quote(b)) {
        return 1;
    }
    if (((a == 'b' && b == 'r') || (a == 'f' && b == 'r') || (a == 'r' && b == 'b') || (a == 'r' && b == 'f'))
        && char_is_quote(lex->chr2)) {
        return 2;
    }
    return -1;
}

static void add_byte(vstr_t *vstr, int32_t c) {
    vstr_add_byte(vstr, (uint8_t)c);
}

// A literal brace in the text of a format string is written twice.
static void add_text_byte(vstr_t *vstr, int32_t c, bool format_text) {
    add_byte(vstr, c);
    if (format_text && (c == '{' || c == '}')) {
        add_byte(vstr, c);
    }
}

static void double_braces(vstr_t *vstr, size_t start) {
    for (size_t i = start; i < vstr->len; ++i) {
        if (vstr->buf[i] == '{' || vstr->buf[i] == '}') {
            vstr_ins_byte(vstr, i, (uint8_t)vstr->buf[i]);
            ++i;
        }
    }
}

// True when the letters just copied before a quote in an embedded
// expression make that quote the start of another f-string.
static bool copied_prefix_is_fstring(const vstr_t *args, size_t expr_start) {
    size_t i = args->len;
    bool has_f = false;
    int n = 0;
    while (i > expr_start && n < 2) {
        char c = args->buf[i - 1];
        if (c != 'b' && c != 'f' && c != 'r' && c != 'u') {
            break;
        }
        has_f = has_f || c == 'f';
        --i;
        ++n;
    }
    if (!has_f) {
        return false;
    }
    // Letters that end a longer name are not a prefix.
    return i == expr_start || !char_is_name_tail((uint8_t)args->buf[i - 1]);
}

// Copies a string literal inside an embedded expression to fstring_args
// (chr0 is its opening quote).  It may not use the quote that would close
// the enclosing literal, be an f-string itself, contain a backslash or run
// past the end of the input or, unless triple-quoted, past a line.
static bool copy_nested_string(qn_lexer_t *lex, size_t expr_start, int32_t outer_quote, size_t outer_n) {
    int32_t q = lex->chr0;
    if (copied_prefix_is_fstring(&lex->fstring_args, expr_start)) {
        return false;
    }
    bool triple = lex->chr1 == q && lex->chr2 == q;
    if (q == outer_quote && (outer_n == 1 || triple)) {
        return false;
    }
    size_t n = triple ? 3 : 1;
    for (size_t i = 0; i < n; ++i) {
        add_byte(&lex->fstring_args, q);
        next_char(lex);
    }
    size_t closing = 0;
    while (closing < n) {
        int32_t c = lex->chr0;
        if (c == QN_LEXER_EOF || c == 0 || c == '\\' || (c == '\n' && (!triple || outer_n == 1))) {
            return false;
        }
        if (c == outer_quote && outer_n == 1) {
            return false;
        }
        add_byte(&lex->fstring_args, c);
        next_char(lex);
        closing = c == q ? closing + 1 : 0;
    }
    return true;
}

// Copies one embedded expression of an f-string (chr0 is its first byte,
// after the `{`) to fstring_args as `(expr),` and appends the `{` of its
// replacement field to the text.  Returns false for a malformed expression.
static bool scan_fstring_expression(qn_lexer_t *lex, int32_t quote, size_t n_closing) {
    vstr_t *args = &lex->fstring_args;
    add_byte(args, '(');
    size_t expr_start = args->len;
    int depth = 0;
    for (;;) {
        int32_t c = lex->chr0;
        if (c == QN_LEXER_EOF || c == 0 || c == '\\' || c == '#' || (c == '\n' && n_closing == 1)) {
            return false;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (char_is_quote(c)) {
            if (!copy_nested_string(lex, expr_start, quote, n_closing)) {
                return false;
            }
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                return false;
            }
            --depth;
        }
        add_byte(args, c);
        next_char(lex);
    }

    size_t end = args->len;
    while (end > expr_start && char_is_space((uint8_t)args->buf[end - 1])) {
        --end;
    }
    if (end == expr_start) {
        return false;
    }
    // `{expr=}` also writes the expression's text, `=` included, before
    // the field.  `==`, `!=`, `<=` and `>=` are operators, not this form.
    if (args->buf[end - 1] == '=') {
        char before = end - 1 > expr_start ? args->buf[end - 2] : ' ';
        if (before != '=' && before != '!' && before != '<' && before != '>') {
            for (size_t i = expr_start; i < args->len; ++i) {
                add_text_byte(&lex->vstr, (uint8_t)args->buf[i], true);
            }
            args->len = end - 1;
            if (args->len == expr_start) {
                return false;
            }
        }
    }
    vstr_add_str(args, "),");
    add_byte(&lex->vstr, '{');
    return true;
}

static void decode_escape(qn_lexer_t *lex, bool is_bytes, bool format_text) {
    int32_t c = lex->chr0;
    uint32_t value;
    switch (c) {
        case QN_LEXER_EOF:
            return;
        case '\n':
            // A continuation inside the literal.
            next_char(lex);
            return;
        case '\\':
        case '\'':
        case '"':
            value = (uint32_t)c;
            break;
        case 'a':
            value = 7;
            break;
        case 'b':
            value = 8;
            break;
        case 'f':
            value = 12;
            break;
        case 'n':
            value = 10;
            break;
        case 'r':
            value = 13;
            break;
        case 't':
            value = 9;
            break;
        case 'v':
            value = 11;
            break;
        case 'x':
        case 'u':
        case 'U': {
            if (c != 'x' && is_bytes) {
                add_byte(&lex->vstr, '\\');
                add_byte(&lex->vstr, c);
                next_char(lex);
                return;
            }
            int digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            next_char(lex);
            value = 0;
            for (int i = 0; i < digits; ++i) {
                if (!char_is_hex_digit(lex->chr0)) {
                    lex->tok_kind = QN_TOKEN_INVALID;
                    return;
                }
                value = value * 16 + hex_digit_value(lex->chr0);
                next_char(lex);
            }
            if (value >= 0x110000) {
                lex->tok_kind = QN_TOKEN_INVALID;
                return;
            }
            goto append;
        }
        case 'N':
            if (!is_bytes) {
                qn_raise_NotImplementedError(QN_ERROR_TEXT("unicode name escapes"));
            }
            add_byte(&lex->vstr, '\\');
            add_byte(&lex->vstr, c);
            next_char(lex);
            return;
        default:
            if (c >= '0' && c <= '7') {
                value = 0;
                for (int i = 0; i < 3 && lex->chr0 >= '0' && lex->chr0 <= '7'; ++i) {
                    value = value * 8 + (uint32_t)(lex->chr0 - '0');
                    next_char(lex);
                }
                goto append;
            }
            // Not an escape: both characters stay.
            add_byte(&lex->vstr, '\\');
            add_byte(&lex->vstr, c);
            next_char(lex);
            return;
    }
    next_char(lex);

append:
    if (is_bytes) {
        if (value > 255) {
            lex->tok_kind = QN_TOKEN_INVALID;
            return;
        }
        add_byte(&lex->vstr, (int32_t)value);
    } else if (format_text && (value == '{' || value == '}')) {
        add_text_byte(&lex->vstr, (int32_t)value, true);
    } else {
        vstr_add_char(&lex->vstr, value);
    }
}

// Scans the body of one literal, chr0 being the character after its
// opening quote(s).  Returns false when the literal is malformed in a way
// that ends the token at once.
static bool scan_literal_body(qn_lexer_t *lex, int32_t quote, size_t n_closing, bool is_raw, bool is_fstring, bool is_bytes,
    bool format_text) {
    size_t n_quotes = 0;
    // Replacement fields open around chr0: 1 in a field's conversion or
    // format spec, 2 in a field nested in a format spec.
    int fields = 0;
    while (n_quotes < n_closing) {
        int32_t c = lex->chr0;
        if (c == QN_LEXER_EOF || (c == '\n' && n_closing == 1)) {
            break;
        }
        if (c == quote) {
            ++n_quotes;
            add_byte(&lex->vstr, c);
            next_char(lex);
            continue;
        }
        n_quotes = 0;
        if (is_fstring && (c == '{' || c == '}')) {
            if (fields == 0 && lex->chr1 == c) {
                add_byte(&lex->vstr, c);
                add_byte(&lex->vstr, c);
                next_char(lex);
                next_char(lex);
                continue;
            }
            next_char(lex);
            if (c == '}') {
                if (fields == 0) {
                    lex->tok_kind = QN_TOKEN_MALFORMED_FSTRING;
                    lex->tok_error = QN_ERROR_TEXT("f-string: single '}' is not allowed");
                    return false;
                }
                add_byte(&lex->vstr, '}');
                --fields;
                continue;
            }
            // A field nests once, in the format spec of another.
            if (fields == 2) {
                lex->tok_kind = QN_TOKEN_MALFORMED_FSTRING;
                lex->tok_error = QN_ERROR_TEXT("f-string: expressions nested too deeply");
                return false;
            }
            if (!scan_fstring_expression(lex, quote, n_closing)) {
                lex->tok_kind = QN_TOKEN_MALFORMED_FSTRING;
                return false;
            }
            ++fields;
            continue;
        }
        if (c == '\\') {
            next_char(lex);
            if (is_raw) {
                // The backslash stays, and protects a quote, a backslash or
                // a line end from its usual meaning.
                add_byte(&lex->vstr, '\\');
                int32_t d = lex->chr0;
                if (d == quote || d == '\\' || d == '\n') {
                    add_byte(&lex->vstr, d);
                    next_char(lex);
                }
                continue;
            }
            decode_escape(lex, is_bytes, format_text);
            continue;
        }
        if (is_bytes && c >= 0x80) {
            lex->tok_kind = QN_TOKEN_INVALID;
            lex->tok_error = QN_ERROR_TEXT("bytes can only contain ASCII literal characters");
            return false;
        }
        add_text_byte(&lex->vstr, c, format_text && !is_fstring);
        next_char(lex);
    }
    if (n_quotes < n_closing) {
        lex->tok_kind = QN_TOKEN_LONELY_STRING_OPEN;
        return false;
    }
    if (fields != 0) {
        lex->tok_kind = QN_TOKEN_MALFORMED_FSTRING;
        lex->tok_error = QN_ERROR_TEXT("f-string: expecting '}'");
        return false;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
    return true;
}

// Scans a run of adjacent string literals (or of bytes literals) into one
// token.
static void scan_literals(qn_lexer_t *lex) {
    bool first = true;
    // Set once a part is an f-string: the text is then a format string, in
    // which the braces of plain parts must be doubled.
    bool format_text = false;
    int prefix_len;
    while ((prefix_len = literal_prefix_length(lex)) >= 0) {
        bool is_raw = false;
        bool is_fstring = false;
        bool is_bytes = false;
        for (int i = 0; i < prefix_len; ++i) {
            int32_t p = i == 0 ? lex->chr0 : lex->chr1;
            is_raw = is_raw || p == 'r';
            is_fstring = is_fstring || p == 'f';
            is_bytes = is_bytes || p == 'b';
        }
        uint8_t kind = is_bytes ? QN_TOKEN_BYTES : QN_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
        } else if (kind != lex->tok_kind) {
            return;
        }
        for (int i = 0; i < prefix_len; ++i) {
            next_char(lex);
        }

        int32_t quote = lex->chr0;
        size_t n_closing = 1;
        if (lex->chr1 == quote && lex->chr2 == quote) {
            n_closing = 3;
            next_char(lex);
            next_char(lex);
        }
        next_char(lex);

        if (is_fstring) {
            // The format call of an f-string inside an embedded expression
            // would be lexed over the one being read.
            if (lex->fstring_args_idx != 0) {
                lex->tok_kind = QN_TOKEN_MALFORMED_FSTRING;
                return;
            }
            if (!format_text) {
                double_braces(&lex->vstr, 0);
                format_text = true;
            }
            if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
            }
        }

        if (!scan_literal_body(lex, quote, n_closing, is_raw, is_fstring, is_bytes, format_text)) {
            if (format_text) {
                vstr_reset(&lex->fstring_args);
            }
            return;
        }
        if (lex->tok_kind == QN_TOKEN_INVALID) {
            return;
        }
        skip_whitespace(lex, true);
        first = false;
    }
}

static void scan_number(qn_lexer_t *lex) {
    bool forced_integer = lex->chr0 == '0'
        && (lex->chr1 == 'b' || lex->chr1 == 'B' || lex->chr1 == 'o' || lex->chr1 == 'O' || lex->chr1 == 'x'
            || lex->chr1 == 'X');
    lex->tok_kind = lex->chr0 == '.' ? QN_TOKEN_FLOAT_OR_IMAG : QN_TOKEN_INTEGER;
    add_byte(&lex->vstr, lex->chr0);
    next_char(lex);
    for (;;) {
        int32_t c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = QN_TOKEN_FLOAT_OR_IMAG;
            add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                add_byte(&lex->vstr, lex->chr0);
                next_char(lex);
            }
        } else if (char_is_alpha(c) || char_is_digit(c) || c == '.') {
            if (!forced_integer && (c == '.' || c == 'j' || c == 'J')) {
                lex->tok_kind = QN_TOKEN_FLOAT_OR_IMAG;
            }
            add_byte(&lex->vstr, c);
            next_char(lex);
        } else if (c == '_') {
            // Underscores stand only between two digits (or after the base
            // letter of 0x, 0o or 0b), one or several together as int()
            // and float() take them; they are not kept in the text.
            char prev = lex->vstr.buf[lex->vstr.len - 1];
            bool after_digit = forced_integer ? (lex->vstr.len == 2 || char_is_hex_digit(prev)) : char_is_digit(prev);
            bool before_digit = lex->chr1 == '_'
                || (forced_integer ? char_is_hex_digit(lex->chr1) : char_is_digit(lex->chr1));
            if (!after_digit || !before_digit) {
                lex->tok_kind = QN_TOKEN_INVALID;
                char base = forced_integer ? lex->vstr.buf[1] | 0x20 : 'd';
                lex->tok_error = base == 'x' ? QN_ERROR_TEXT("invalid hexadecimal literal")
                    : base == 'o'            ? QN_ERROR_TEXT("invalid octal literal")
                    : base == 'b'            ? QN_ERROR_TEXT("invalid binary literal")
                                             : QN_ERROR_TEXT("invalid decimal literal");
                return;
            }
            next_char(lex);
        } else {
            break;
        }
    }
}

// Byte-wise order, shorter first when one is a prefix of the other.
static int compare_name(const char *keyword, const char *name, size_t len) {
    size_t klen = strlen(keyword);
    int c = memcmp(keyword, name, klen < len ? klen : len);
    if (c != 0) {
        return c;
    }
    return klen < len ? -1 : klen > len ? 1 : 0;
}

static void scan_name(qn_lexer_t *lex) {
    lex->tok_kind = QN_TOKEN_NAME;
    while (char_is_name_tail(lex->chr0)) {
        add_byte(&lex->vstr, lex->chr0);
        next_char(lex);
    }
    for (size_t i = 0; i < QN_ARRAY_SIZE(keyword_table); ++i) {
        int c = compare_name(keyword_table[i], lex->vstr.buf, lex->vstr.len);
        if (c > 0) {
            break;
        }
        if (c == 0) {
            lex->tok_kind = (uint8_t)(QN_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == QN_TOKEN_KW___DEBUG__) {
                lex->tok_kind = QN_STATE_VM(qn_optimise_value) == 0 ? QN_TOKEN_KW_TRUE : QN_TOKEN_KW_FALSE;
            }
            break;
        }
    }
}

static void scan_operator(qn_lexer_t *lex) {
    int32_t window[3] = {lex->chr0, lex->chr1, lex->chr2};
    for (const operator_t &op : operator_table) {
        size_t n = strlen(op.text);
        size_t i = 0;
        while (i < n && window[i] == (uint8_t)op.text[i]) {
            ++i;
        }
        if (i < n) {
            continue;
        }
        for (i = 0; i < n; ++i) {
            next_char(lex);
        }
        lex->tok_kind = op.kind;
        if (op.kind == QN_TOKEN_DEL_PAREN_OPEN || op.kind == QN_TOKEN_DEL_BRACKET_OPEN
            || op.kind == QN_TOKEN_DEL_BRACE_OPEN) {
            lex->nested_bracket_level += 1;
        } else if (op.kind == QN_TOKEN_DEL_PAREN_CLOSE || op.kind == QN_TOKEN_DEL_BRACKET_CLOSE
                   || op.kind == QN_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
        return;
    }
    // A byte that starts no token (a lone `!`, `$`, `?`, a backslash, a
    // control character) is consumed and reported.
    if (lex->chr0 == '\\' && lex->chr1 == '\n' && lex->chr2 == QN_LEXER_EOF) {
        lex->tok_error = QN_ERROR_TEXT("unexpected EOF while parsing");
    }
    next_char(lex);
    lex->tok_kind = QN_TOKEN_INVALID;
}

// A line whose indentation means one thing with tabs of 8 columns and
// another with tabs of 1 is refused as a mismatch of its own.
static void indentation_depends_on_tabs(qn_lexer_t *lex) {
    lex->tok_kind = QN_TOKEN_DEDENT_MISMATCH;
    lex->tok_error = QN_ERROR_TEXT("inconsistent use of tabs and spaces in indentation");
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;
}

// The token after a line end: NEWLINE, with the indentation of the new line
// pushed or popped.
static void scan_newline(qn_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = QN_TOKEN_NEWLINE;
    size_t indent = lex->column - 1;
    size_t alt_indent = lex->alt_column - 1;
    size_t top = lex->indent_level[lex->num_indent_level - 1];
    size_t alt_top = lex->alt_indent_level[lex->num_indent_level - 1];
    if (indent == top) {
        if (alt_indent != alt_top) {
            indentation_depends_on_tabs(lex);
        }
        return;
    }
    if (indent > top) {
        if (alt_indent <= alt_top) {
            indentation_depends_on_tabs(lex);
            return;
        }
        if (indent > UINT16_MAX) {
            lex->tok_kind = QN_TOKEN_INVALID;
            lex->tok_line = lex->line;
            lex->tok_column = lex->column;
            return;
        }
        if (lex->num_indent_level >= lex->alloc_indent_level) {
            size_t alloc = lex->alloc_indent_level;
            lex->indent_level = m_renew(uint16_t, lex->indent_level, alloc, alloc + 8);
            lex->alt_indent_level = m_renew(uint16_t, lex->alt_indent_level, alloc, alloc + 8);
            lex->alloc_indent_level = alloc + 8;
        }
        lex->alt_indent_level[lex->num_indent_level] = (uint16_t)alt_indent;
        lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
        lex->emit_dent += 1;
        return;
    }
    while (indent < lex->indent_level[lex->num_indent_level - 1]) {
        lex->num_indent_level -= 1;
        lex->emit_dent -= 1;
    }
    if (indent != lex->indent_level[lex->num_indent_level - 1]) {
        // Reported where the badly indented line starts, not at the end of
        // the line before it.
        lex->tok_kind = QN_TOKEN_DEDENT_MISMATCH;
        lex->tok_line = lex->line;
        lex->tok_column = lex->column;
    } else if (alt_indent != lex->alt_indent_level[lex->num_indent_level - 1]) {
        indentation_depends_on_tabs(lex);
    }
}

void qn_lexer_to_next(qn_lexer_t *lex) {
    lex->tok_error = nullptr;
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // Lex the format call of the f-string just scanned before the rest
        // of the source.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->line_saved = lex->line;
        lex->column_saved = lex->column;
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool at_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = QN_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = QN_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (at_newline) {
        scan_newline(lex);
    } else if (lex->chr0 == QN_LEXER_EOF) {
        lex->tok_kind = QN_TOKEN_END;
    } else if (literal_prefix_length(lex) >= 0) {
        scan_literals(lex);
    } else if (char_is_name_head(lex->chr0)) {
        scan_name(lex);
    } else if (char_is_digit(lex->chr0) || (lex->chr0 == '.' && char_is_digit(lex->chr1))) {
        scan_number(lex);
    } else {
        scan_operator(lex);
    }
}

// The reader of a lexer still being built: an allocation or a read that
// raises before the lexer is returned closes it here; afterwards
// qn_lexer_free does.
struct reader_release_t {
    nlr_jump_callback_node_t node;
    qn_reader_t reader;
};

static void release_reader(nlr_jump_callback_node_t *node) {
    qn_reader_t *reader = &((reader_release_t *)node)->reader;
    reader->close(reader->data);
}

qn_lexer_t *qn_lexer_new(qstr source_name, qn_reader_t reader) {
    reader_release_t release;
    release.reader = reader;
    nlr_push_jump_callback(&release.node, release_reader);
    qn_lexer_t *lex = m_new_obj(qn_lexer_t);
    lex->source_name = source_name;
    lex->reader = reader;
    lex->line = 1;
    lex->tok_error = nullptr;
    // Three priming reads bring the column to 1.
    lex->column = (size_t)-2;
    lex->alloc_indent_level = 10;
    lex->num_indent_level = 1;
    lex->indent_level = (uint16_t *)m_malloc_without_collect(lex->alloc_indent_level * sizeof(uint16_t));
    lex->indent_level[0] = 0;
    lex->alt_indent_level = (uint16_t *)m_malloc_without_collect(lex->alloc_indent_level * sizeof(uint16_t));
    lex->alt_indent_level[0] = 0;
    lex->alt_column = (size_t)-2;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 0);
    // The window starts as end-of-input, so that an empty input stays
    // empty instead of gaining a newline.
    lex->chr0 = lex->chr1 = lex->chr2 = QN_LEXER_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);
    qn_lexer_to_next(lex);
    // An indented first line is reported by the parser as an unexpected
    // indent.
    if (lex->tok_column != 1 && lex->tok_kind != QN_TOKEN_NEWLINE) {
        lex->tok_kind = QN_TOKEN_INDENT;
        lex->tok_error = nullptr;
    }
    nlr_pop_jump_callback(false);
    return lex;
}

qn_lexer_t *qn_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    qn_reader_t reader;
    qn_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return qn_lexer_new(source_name, reader);
}

void qn_lexer_free(qn_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_free(lex->indent_level);
    m_free(lex->alt_indent_level);
    m_free(lex);
}

qn_lexer_t *qn_lexer_new_from_file(qstr filename) {
    qn_reader_t reader;
    qn_reader_new_file(&reader, filename);
    return qn_lexer_new(filename, reader);
}
