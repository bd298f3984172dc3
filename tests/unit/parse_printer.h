// Token streams and parse trees as text, for golden tests of the lexer, the
// parser and the code generator.
//
// A tree prints as (rule child child ...); leaves print as the name, the
// number, the string in quotes or the token's text; a const_object node
// prints its object's repr in angle brackets; the null node prints as -.
#pragma once

#include <string>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "tests/unit/vm_fixture.h"

inline const char *token_kind_name(unsigned kind) {
    static const char *const names[QN_TOKEN_NUMBER_OF] = {
        "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE", "INDENT", "DEDENT",
        "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "...",
        "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class", "continue",
        "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
        "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
        ":=", "~", "<", ">", "==", "<=", ">=", "!=",
        "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%", "**",
        "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
        "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
    };
    return kind < QN_TOKEN_NUMBER_OF ? names[kind] : "?";
}

inline const char *rule_name(unsigned rule_id) {
    static const char *const names[] = {
#define PRINTER_RULE_NAME(name, ...) #name,
        QN_GRAMMAR(PRINTER_RULE_NAME, PRINTER_RULE_NAME)
#undef PRINTER_RULE_NAME
    };
    return rule_id < RULE_number_of ? names[rule_id] : "?";
}

// Bytes as text with C escapes for everything outside printable ASCII.
inline std::string escaped(const char *data, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

inline std::string parse_node_text(qn_parse_node_t pn) {
    if (qn_parse_node_is_null(pn)) {
        return "-";
    }
    if (qn_parse_node_is_small_int(pn)) {
        return std::to_string(qn_parse_node_leaf_small_int(pn));
    }
    if (qn_parse_node_is_id(pn)) {
        return qstr_str(qn_parse_node_leaf_arg(pn));
    }
    if (qn_parse_node_is_string(pn)) {
        size_t len;
        const uint8_t *data = qstr_data(qn_parse_node_leaf_arg(pn), &len);
        return "'" + escaped((const char *)data, len) + "'";
    }
    if (qn_parse_node_is_token(pn)) {
        return token_kind_name(qn_parse_node_leaf_arg(pn));
    }
    qn_parse_node_struct_t *pns = qn_parse_node_struct(pn);
    unsigned kind = qn_parse_node_struct_kind(pns);
    if (kind == RULE_const_object) {
        return "<" + print_to_string((qn_obj_t)pns->nodes[0], PRINT_REPR) + ">";
    }
    std::string out = "(";
    out += rule_name(kind);
    size_t n = qn_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; ++i) {
        out += " ";
        out += parse_node_text(pns->nodes[i]);
    }
    return out + ")";
}

// One token as KIND, or KIND[text] for the kinds that carry text.
inline std::string token_text(const qn_lexer_t *lex) {
    std::string out = token_kind_name(lex->tok_kind);
    switch (lex->tok_kind) {
        case QN_TOKEN_NAME:
        case QN_TOKEN_INTEGER:
        case QN_TOKEN_FLOAT_OR_IMAG:
        case QN_TOKEN_STRING:
        case QN_TOKEN_BYTES:
            out += "[" + escaped(lex->vstr.buf, lex->vstr.len) + "]";
            break;
        default:
            break;
    }
    return out;
}
