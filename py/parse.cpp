// The parser: a table-driven LL parser with limited backtracking.
//
// It keeps two explicit stacks on the heap instead of recursing, so that
// the depth of nesting in the source is bounded by the heap, never by the
// machine stack:
//   - the rule stack holds the rules still being matched, each with the
//     index of its next element;
//   - the result stack holds the nodes built so far; a rule that succeeds
//     replaces the results of its elements by one node.
// A rule that fails before consuming a token lets its caller try the next
// alternative (backtracking); a failure after a token was consumed is a
// syntax error.  While building nodes the parser simplifies the tree and
// folds constant expressions.
#include "py/parse.h"

#include <cstring>

#include "py/map.h"
#include "py/parsedecimal.h"
#include "py/parsenum.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// The rule tables.  An action byte per rule: the kind in bits 4-5, the
// element count (or and and rules) or the list variant in bits 0-3,
// collapse-when-one-child in bit 6, add-a-blank-child in bit 7.
static constexpr uint8_t RULE_ACT_ARG_MASK = 0x0f;
static constexpr uint8_t RULE_ACT_KIND_MASK = 0x30;
static constexpr uint8_t RULE_ACT_ALLOW_IDENT = 0x40;
static constexpr uint8_t RULE_ACT_ADD_BLANK = 0x80;
static constexpr uint8_t RULE_ACT_OR = 0x10;
static constexpr uint8_t RULE_ACT_AND = 0x20;
static constexpr uint8_t RULE_ACT_LIST = 0x30;

// List variants.
static constexpr uint8_t LIST_SEPARATED = 1;
static constexpr uint8_t LIST_ONE_OR_MORE = 2;
static constexpr uint8_t LIST_SEPARATED_WITH_END = 3;

// An element: its kind in bits 12-15, a token kind or rule id below.
static constexpr uint16_t RULE_ARG_KIND_MASK = 0xf000;
static constexpr uint16_t RULE_ARG_ARG_MASK = 0x0fff;
static constexpr uint16_t RULE_ARG_TOK = 0x1000;
static constexpr uint16_t RULE_ARG_RULE = 0x2000;
static constexpr uint16_t RULE_ARG_OPT_RULE = 0x3000;

#define OR(n) (RULE_ACT_OR | (n))
#define AND(n) (RULE_ACT_AND | (n))
#define AND_IDENT(n) (RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | (n))
#define AND_BLANK(n) (RULE_ACT_AND | RULE_ACT_ADD_BLANK | (n))
#define LIST (RULE_ACT_LIST | LIST_SEPARATED)
#define ONE_OR_MORE (RULE_ACT_LIST | LIST_ONE_OR_MORE)
#define LIST_WITH_END (RULE_ACT_LIST | LIST_SEPARATED_WITH_END)
#define tok(t) (uint16_t)(RULE_ARG_TOK | (int)QN_TOKEN_##t)
#define rule(r) (uint16_t)(RULE_ARG_RULE | (int)RULE_##r)
#define opt_rule(r) (uint16_t)(RULE_ARG_OPT_RULE | (int)RULE_##r)

static const uint8_t rule_act_table[] = {
#define RULE_ACT(name, act, ...) (uint8_t)(act),
#define NO_GRAMMAR_ACT(name) 0,
    QN_GRAMMAR(RULE_ACT, NO_GRAMMAR_ACT)
#undef RULE_ACT
#undef NO_GRAMMAR_ACT
};

static const uint16_t rule_arg_table[] = {
#define RULE_ARGS(name, act, ...) __VA_ARGS__,
#define NO_GRAMMAR_ARGS(name)
    QN_GRAMMAR(RULE_ARGS, NO_GRAMMAR_ARGS)
#undef RULE_ARGS
#undef NO_GRAMMAR_ARGS
};

static constexpr uint8_t rule_arg_count[] = {
#define RULE_COUNT(name, act, ...) (uint8_t)std::initializer_list<uint16_t>{__VA_ARGS__}.size(),
#define NO_GRAMMAR_COUNT(name) 0,
    QN_GRAMMAR(RULE_COUNT, NO_GRAMMAR_COUNT)
#undef RULE_COUNT
#undef NO_GRAMMAR_COUNT
};

static constexpr uint8_t rule_act_constexpr[] = {
#define RULE_ACT(name, act, ...) (uint8_t)(act),
#define NO_GRAMMAR_ACT(name) 0,
    QN_GRAMMAR(RULE_ACT, NO_GRAMMAR_ACT)
#undef RULE_ACT
#undef NO_GRAMMAR_ACT
};

#undef OR
#undef AND
#undef AND_IDENT
#undef AND_BLANK
#undef LIST
#undef ONE_OR_MORE
#undef LIST_WITH_END
#undef tok
#undef rule
#undef opt_rule

static constexpr size_t rule_arg_offset(size_t rule_id) {
    size_t offset = 0;
    for (size_t r = 0; r < rule_id; ++r) {
        offset += rule_arg_count[r];
    }
    return offset;
}

// The offsets are stored in a byte each, with a ninth bit that is 1 for
// exactly the rules numbered 100 and up.
static constexpr bool rule_offsets_fit_in_a_byte() {
    for (size_t r = 0; r < RULE_number_of; ++r) {
        if ((rule_arg_offset(r) >> 8) != (r >= 100 ? 1u : 0u)) {
            return false;
        }
    }
    return true;
}
static_assert(rule_offsets_fit_in_a_byte());

// An or or and rule counts its elements in its action byte; a list has an
// item and, unless it is one-or-more, a separator.
static constexpr bool rule_counts_agree() {
    for (size_t r = 0; r < RULE_number_of; ++r) {
        uint8_t act = rule_act_constexpr[r];
        uint8_t kind = act & RULE_ACT_KIND_MASK;
        uint8_t arg = act & RULE_ACT_ARG_MASK;
        if (kind == RULE_ACT_LIST) {
            if (rule_arg_count[r] != (arg == LIST_ONE_OR_MORE ? 1 : 2)) {
                return false;
            }
        } else if (r != RULE_const_object && rule_arg_count[r] != arg) {
            return false;
        }
    }
    return true;
}
static_assert(rule_counts_agree());
static_assert(QN_ARRAY_SIZE(rule_act_table) == RULE_number_of);

static const uint8_t rule_arg_offset_table[] = {
#define RULE_OFFSET(name, ...) (uint8_t)rule_arg_offset(RULE_##name),
    QN_GRAMMAR(RULE_OFFSET, RULE_OFFSET)
#undef RULE_OFFSET
};

static const uint16_t *get_rule_arg(uint8_t rule_id) {
    size_t offset = rule_arg_offset_table[rule_id];
    if (rule_id >= 100) {
        offset |= 0x100;
    }
    return &rule_arg_table[offset];
}

// The initial sizes of the stacks, halved down to 2 while the heap cannot
// supply them.
#define RULE_STACK_INIT (64)
#define RESULT_STACK_INIT (32)
#define PARSE_CHUNK_MIN (16)

// A full stack grows by half its size, and at least by 16 entries.  The
// collector's reallocation costs time in proportion to the block, so growing
// by a fixed step would make deep nesting quadratic.
static size_t stack_grown_size(size_t alloc) {
    size_t step = alloc / 2;
    return alloc + (step < 16 ? 16 : step);
}

// Folding an integer power is skipped when the result could need more bits
// than this: for a short expression such as 9**9**9 the multiplications
// done before the heap runs out would keep the compiler busy for a very long
// time.  Such a power is computed when the program runs instead.
#define FOLD_POWER_MAX_BITS (4096)

struct rule_stack_entry_t {
    // Source line in bits 8-31, rule id in bits 0-7.
    uint32_t src_line_rule;
    size_t arg_i;
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_entry_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    qn_parse_node_t *result_stack;

    qn_lexer_t *lexer;
    qn_parse_input_kind_t input_kind;
    qn_parse_tree_t tree;
    qn_parse_chunk_t *cur_chunk;
    qn_map_t consts;
};

// The lexer's release, run when the parse ends in either way.
struct lexer_release_t {
    nlr_jump_callback_node_t node;
    qn_lexer_t *lexer;
};

static void release_lexer(nlr_jump_callback_node_t *node) {
    qn_lexer_free(((lexer_release_t *)node)->lexer);
}

QN_NORETURN static void raise_syntax_error_at(qn_lexer_t *lex, size_t line, const qn_obj_type_t *type,
    qn_rom_error_text_t msg) {
    qn_obj_t exc = qn_obj_new_exception_msg(type, msg);
    qn_obj_exception_add_traceback(exc, lex->source_name, line, QN_QSTRnull);
    nlr_raise(exc);
}

// The error for the current token.
QN_NORETURN static void raise_syntax_error(parser_t *parser) {
    qn_lexer_t *lex = parser->lexer;
    if (lex->tok_kind == QN_TOKEN_DEDENT_MISMATCH) {
        raise_syntax_error_at(lex, lex->tok_line, &qn_type_IndentationError,
            lex->tok_error != nullptr ? lex->tok_error
                                      : QN_ERROR_TEXT("unindent doesn't match any outer indent level"));
    }
    if (lex->tok_error != nullptr) {
        raise_syntax_error_at(lex, lex->tok_line, &qn_type_SyntaxError, lex->tok_error);
    }
    switch (lex->tok_kind) {
        case QN_TOKEN_INDENT:
            raise_syntax_error_at(lex, lex->tok_line, &qn_type_IndentationError, QN_ERROR_TEXT("unexpected indent"));
        case QN_TOKEN_MALFORMED_FSTRING:
            raise_syntax_error_at(lex, lex->tok_line, &qn_type_SyntaxError, QN_ERROR_TEXT("malformed f-string"));
        default:
            raise_syntax_error_at(lex, lex->tok_line, &qn_type_SyntaxError, QN_ERROR_TEXT("invalid syntax"));
    }
}

static void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        size_t alloc = stack_grown_size(parser->rule_stack_alloc);
        parser->rule_stack = m_renew(rule_stack_entry_t, parser->rule_stack, parser->rule_stack_alloc, alloc);
        parser->rule_stack_alloc = alloc;
    }
    rule_stack_entry_t *entry = &parser->rule_stack[parser->rule_stack_top++];
    entry->src_line_rule = (uint32_t)(src_line << 8) | rule_id;
    entry->arg_i = arg_i;
}

static void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    push_rule(parser, parser->lexer->tok_line, (uint8_t)(arg & RULE_ARG_ARG_MASK), 0);
}

static uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    rule_stack_entry_t *entry = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = entry->arg_i;
    *src_line = entry->src_line_rule >> 8;
    return (uint8_t)(entry->src_line_rule & 0xff);
}

// The rule n entries below the top of the rule stack, or RULE_number_of.
static unsigned peek_rule(parser_t *parser, size_t n) {
    if (parser->rule_stack_top <= n) {
        return RULE_number_of;
    }
    return parser->rule_stack[parser->rule_stack_top - 1 - n].src_line_rule & 0xff;
}

static void push_result_node(parser_t *parser, qn_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        size_t alloc = stack_grown_size(parser->result_stack_alloc);
        parser->result_stack = m_renew(qn_parse_node_t, parser->result_stack, parser->result_stack_alloc, alloc);
        parser->result_stack_alloc = alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static qn_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

static qn_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

static size_t struct_node_size(size_t num_nodes) {
    return sizeof(qn_parse_node_struct_t) + num_nodes * sizeof(qn_parse_node_t);
}

static void retire_chunk(parser_t *parser) {
    qn_parse_chunk_t *chunk = parser->cur_chunk;
    (void)m_realloc_maybe(chunk, sizeof(qn_parse_chunk_t) + chunk->union_.used, false);
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// A full chunk is grown in place by as much again as it holds (at least by
// the request), or else retired and a new one started.  Each growth costs
// time in proportion to the chunk, so growing by a fixed step would make
// long programs quadratic.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    qn_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        size_t extra = chunk->alloc > num_bytes ? chunk->alloc : num_bytes;
        if (m_realloc_maybe(chunk, sizeof(qn_parse_chunk_t) + chunk->alloc + extra, false) != nullptr) {
            chunk->alloc += extra;
        } else {
            retire_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes < PARSE_CHUNK_MIN ? PARSE_CHUNK_MIN : num_bytes;
        // Scanned: const_object nodes hold object words.
        chunk = (qn_parse_chunk_t *)m_malloc(sizeof(qn_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    void *node = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return node;
}

static qn_parse_node_struct_t *new_struct_node(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_nodes) {
    // A node counts its children in 24 bits.
    if (num_nodes > 0xffffff) {
        raise_syntax_error(parser);
    }
    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)parser_alloc(parser, struct_node_size(num_nodes));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return pns;
}

static qn_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, qn_obj_t obj) {
    qn_parse_node_struct_t *pns = new_struct_node(parser, src_line, RULE_const_object, 1);
    pns->nodes[0] = (qn_parse_node_t)obj;
    return (qn_parse_node_t)pns;
}

// Small integers become leaves; everything else a const_object node.
static qn_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, qn_obj_t obj) {
    if (qn_obj_is_small_int(obj)) {
        return qn_parse_node_new_small_int(qn_obj_small_int_value(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

// Constant nodes that are the last ones carved from the current chunk are
// given back to it.
static void reclaim_node(parser_t *parser, qn_parse_node_t pn) {
    qn_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr || !qn_parse_node_is_struct(pn)) {
        return;
    }
    size_t size = struct_node_size(qn_parse_node_struct_num_nodes(qn_parse_node_struct(pn)));
    if (chunk->union_.used >= size && (uint8_t *)pn == chunk->data + chunk->union_.used - size) {
        chunk->union_.used -= size;
    }
}

// Pushes the current token as a leaf or constant node.
static void push_result_token(parser_t *parser, unsigned rule_id) {
    qn_lexer_t *lex = parser->lexer;
    qn_parse_node_t pn;
    switch (lex->tok_kind) {
        case QN_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            qn_map_elem_t *elem = nullptr;
            if (rule_id == RULE_atom) {
                elem = qn_map_lookup(&parser->consts, qn_obj_new_qstr(id), QN_MAP_LOOKUP);
            }
            if (elem != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            } else {
                pn = qn_parse_node_new_leaf(QN_PARSE_NODE_ID, id);
            }
            break;
        }
        case QN_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line,
                qn_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex));
            break;
        case QN_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line,
                qn_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex));
            break;
        case QN_TOKEN_STRING: {
            // Only short texts are interned, so that long doc strings and
            // messages do not fill the interned-string pool.
            qstr q = lex->vstr.len <= 10 ? qstr_from_strn(lex->vstr.buf, lex->vstr.len)
                                         : qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            if (q != QN_QSTRnull) {
                pn = qn_parse_node_new_leaf(QN_PARSE_NODE_STRING, q);
            } else {
                qn_obj_t str = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)lex->vstr.buf, lex->vstr.len);
                pn = make_node_const_object(parser, lex->tok_line, str);
            }
            break;
        }
        case QN_TOKEN_BYTES: {
            qn_obj_t bytes = qn_obj_new_bytes((const uint8_t *)lex->vstr.buf, lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, bytes);
            break;
        }
        default:
            pn = qn_parse_node_new_leaf(QN_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

static bool node_is_int(qn_obj_t o) {
    return qn_obj_is_small_int(o) || qn_obj_is_type(o, &qn_type_int);
}

static size_t bit_length(qn_int_t v) {
    qn_uint_t u = v < 0 ? (qn_uint_t)-v : (qn_uint_t)v;
    size_t n = 0;
    while (u != 0) {
        ++n;
        u >>= 1;
    }
    return n;
}

static bool power_is_small_enough(qn_obj_t base, qn_obj_t exponent) {
    if (!node_is_int(base) || !node_is_int(exponent)) {
        return true;
    }
    if (!qn_obj_is_small_int(base) || !qn_obj_is_small_int(exponent)) {
        return false;
    }
    qn_int_t b = qn_obj_small_int_value(base);
    qn_int_t e = qn_obj_small_int_value(exponent);
    if (e <= 1 || b == 0 || b == 1 || b == -1) {
        return true;
    }
    return (size_t)e <= FOLD_POWER_MAX_BITS / bit_length(b);
}

// Folds a binary-operator node whose operands are all numbers: a list of
// operands for `|`, `^`, `&` and `**`, operands and operator tokens
// alternating for the shifts, `+`, `-` and the multiplicative operators.
static bool fold_binary(parser_t *parser, unsigned rule_id, size_t num_args) {
    qn_parse_node_t *args = &parser->result_stack[parser->result_stack_top - num_args];
    bool has_op_tokens = rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term;
    size_t step = has_op_tokens ? 2 : 1;
    qn_obj_t operand;
    for (size_t i = 0; i < num_args; i += step) {
        if (!qn_parse_node_get_number_maybe(args[i], &operand)) {
            return false;
        }
    }

    qn_binary_op_t fixed_op = rule_id == RULE_expr ? QN_BINARY_OP_OR
        : rule_id == RULE_xor_expr                 ? QN_BINARY_OP_XOR
        : rule_id == RULE_and_expr                 ? QN_BINARY_OP_AND
                                                   : QN_BINARY_OP_POWER;
    qn_obj_t result;
    qn_parse_node_get_number_maybe(args[0], &result);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (size_t i = step; i < num_args; i += step) {
            qn_binary_op_t op = fixed_op;
            if (has_op_tokens) {
                op = (qn_binary_op_t)(qn_parse_node_leaf_arg(args[i - 1]) - 36);
            }
            qn_parse_node_get_number_maybe(args[i], &operand);
            if (op == QN_BINARY_OP_POWER && !power_is_small_enough(result, operand)) {
                nlr_pop();
                return false;
            }
            result = qn_binary_op(op, result, operand);
        }
        nlr_pop();
    } else {
        // Division by zero, a negative shift count and the like are left
        // for the program to raise when it runs.
        return false;
    }
    if (qn_obj_is_type(result, &qn_type_complex)) {
        return false;
    }
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, result));
    return true;
}

static bool fold_unary(parser_t *parser) {
    qn_parse_node_t op_token = peek_result(parser, 1);
    qn_obj_t operand;
    if (!qn_parse_node_get_number_maybe(peek_result(parser, 0), &operand)) {
        return false;
    }
    qn_unary_op_t op;
    if (qn_parse_node_is_token_kind(op_token, QN_TOKEN_OP_PLUS)) {
        op = QN_UNARY_OP_POSITIVE;
    } else if (qn_parse_node_is_token_kind(op_token, QN_TOKEN_OP_MINUS)) {
        op = QN_UNARY_OP_NEGATIVE;
    } else if (node_is_int(operand)) {
        op = QN_UNARY_OP_INVERT;
    } else {
        return false;
    }
    qn_obj_t result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        result = qn_unary_op(op, operand);
        nlr_pop();
    } else {
        return false;
    }
    parser->result_stack_top -= 2;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, result));
    return true;
}

// `or` and `and`: a constant that decides the outcome ends the operands, a
// constant that does not is dropped, the last operand always stays.
// Returns true when one operand is left, which then is the result.
static bool fold_logic(parser_t *parser, unsigned rule_id, size_t *num_args) {
    bool is_or = rule_id == RULE_or_test;
    size_t base = parser->result_stack_top - *num_args;
    size_t kept = 0;
    for (size_t i = 0; i < *num_args; ++i) {
        qn_parse_node_t pn = parser->result_stack[base + i];
        bool last = i + 1 == *num_args;
        if (is_or ? qn_parse_node_is_const_true(pn) : qn_parse_node_is_const_false(pn)) {
            parser->result_stack[base + kept++] = pn;
            break;
        }
        if (!last && (is_or ? qn_parse_node_is_const_false(pn) : qn_parse_node_is_const_true(pn))) {
            continue;
        }
        parser->result_stack[base + kept++] = pn;
    }
    parser->result_stack_top = base + kept;
    *num_args = kept;
    return kept == 1;
}

// `errno.NAME` becomes the number.
static bool fold_errno_attribute(parser_t *parser, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    qn_parse_node_t pn0 = peek_result(parser, 1);
    qn_parse_node_t pn1 = peek_result(parser, 0);
    if (!qn_parse_node_is_id(pn0) || qn_parse_node_leaf_arg(pn0) != QN_QSTR_errno
        || !qn_parse_node_is_struct_kind(pn1, RULE_trailer_period)) {
        return false;
    }
    qn_parse_node_t attr = qn_parse_node_struct(pn1)->nodes[0];
    qn_int_t value;
    if (!qn_parse_node_is_id(attr) || !qn_errno_constant_lookup(qn_parse_node_leaf_arg(attr), &value)) {
        return false;
    }
    parser->result_stack_top -= 2;
    push_result_node(parser, qn_parse_node_new_small_int(value));
    return true;
}

static void push_pass_stmt(parser_t *parser, size_t src_line) {
    push_result_node(parser, (qn_parse_node_t)new_struct_node(parser, src_line, RULE_pass_stmt, 0));
}

// `name = const(value)`: the name stands for the value for the rest of the
// parse.  A name starting with `_` is not even created.  Returns true when
// the statement was replaced.
static bool fold_const_declaration(parser_t *parser, size_t src_line, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    qn_parse_node_t target = peek_result(parser, 1);
    qn_parse_node_t value_pn = peek_result(parser, 0);
    if (!qn_parse_node_is_id(target) || !qn_parse_node_is_struct_kind(value_pn, RULE_atom_expr_normal)) {
        return false;
    }
    qn_parse_node_struct_t *call = qn_parse_node_struct(value_pn);
    if (qn_parse_node_struct_num_nodes(call) != 2 || !qn_parse_node_is_id(call->nodes[0])
        || qn_parse_node_leaf_arg(call->nodes[0]) != QN_QSTR_const
        || !qn_parse_node_is_struct_kind(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    qn_parse_node_t arg = qn_parse_node_struct(call->nodes[1])->nodes[0];
    // Only a call with exactly one plain argument is a declaration.
    if (qn_parse_node_is_null(arg) || qn_parse_node_is_struct_kind(arg, RULE_arglist)
        || qn_parse_node_is_struct_kind(arg, RULE_arglist_star)
        || qn_parse_node_is_struct_kind(arg, RULE_arglist_dbl_star)
        || qn_parse_node_is_struct_kind(arg, RULE_argument)) {
        return false;
    }
    if (!qn_parse_node_is_const(arg)) {
        raise_syntax_error_at(parser->lexer, call->source_line, &qn_type_SyntaxError,
            QN_ERROR_TEXT("not a constant"));
    }
    qstr id = qn_parse_node_leaf_arg(target);
    qn_map_lookup(&parser->consts, qn_obj_new_qstr(id), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        qn_parse_node_convert_to_obj(arg);
    if (qstr_str(id)[0] == '_') {
        parser->result_stack_top -= 2;
        push_pass_stmt(parser, src_line);
        return true;
    }
    parser->result_stack[parser->result_stack_top - 1] = arg;
    return false;
}

// Returns true when the rule's results were replaced by a folded result.
static bool fold_constants(parser_t *parser, size_t src_line, unsigned rule_id, size_t *num_args) {
    switch (rule_id) {
        case RULE_or_test:
        case RULE_and_test:
            return fold_logic(parser, rule_id, num_args);
        case RULE_not_test_2: {
            qn_parse_node_t pn = peek_result(parser, 0);
            qn_token_kind_t kind;
            if (qn_parse_node_is_const_false(pn)) {
                kind = QN_TOKEN_KW_TRUE;
            } else if (qn_parse_node_is_const_true(pn)) {
                kind = QN_TOKEN_KW_FALSE;
            } else {
                return false;
            }
            parser->result_stack_top -= 1;
            push_result_node(parser, qn_parse_node_new_leaf(QN_PARSE_NODE_TOKEN, kind));
            return true;
        }
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_power:
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term:
            return fold_binary(parser, rule_id, *num_args);
        case RULE_factor_2:
            return fold_unary(parser);
        case RULE_atom_expr_normal:
            return fold_errno_attribute(parser, *num_args);
        case RULE_expr_stmt:
            return fold_const_declaration(parser, src_line, *num_args);
        default:
            return false;
    }
}

// A display of constants becomes one tuple constant.
static bool fold_constant_tuple(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_args) {
    bool is_tuple = rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist
        || (rule_id == RULE_testlist_comp && peek_rule(parser, 0) == RULE_atom_paren)
        || (rule_id == RULE_testlist_comp_3c && peek_rule(parser, 2) == RULE_atom_paren);
    if (!is_tuple || num_args == 0) {
        return false;
    }
    qn_parse_node_t *args = &parser->result_stack[parser->result_stack_top - num_args];
    for (size_t i = 0; i < num_args; ++i) {
        if (!qn_parse_node_is_const(args[i])) {
            return false;
        }
    }
    qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)qn_obj_new_tuple(num_args, nullptr);
    for (size_t i = 0; i < num_args; ++i) {
        tuple->items[i] = qn_parse_node_convert_to_obj(args[i]);
    }
    if (rule_id == RULE_testlist_comp_3c) {
        // The enclosing testlist_comp_3b and testlist_comp are done too.
        QN_ASSERT(peek_rule(parser, 0) == RULE_testlist_comp_3b && peek_rule(parser, 1) == RULE_testlist_comp);
        parser->rule_stack_top -= 2;
    }
    for (size_t i = num_args; i > 0; --i) {
        reclaim_node(parser, args[i - 1]);
    }
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object(parser, src_line, (qn_obj_t)tuple));
    return true;
}

// Builds the node of a rule from the top num_args results, simplifying
// where the tree allows.
static void push_result_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        // Parentheses around anything but a tuple or generator are
        // redundant; `()` keeps its node.
        qn_parse_node_t pn = peek_result(parser, 0);
        if (!qn_parse_node_is_null(pn) && !qn_parse_node_is_struct_kind(pn, RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        qn_parse_node_t pn = peek_result(parser, 0);
        if (qn_parse_node_is_struct_kind(pn, RULE_testlist_comp_3b)) {
            // The form `x,`.
            pop_result(parser);
            num_args -= 1;
        } else if (qn_parse_node_is_struct_kind(pn, RULE_testlist_comp_3c)) {
            // The form `x, y, ...`: the list already took x.
            pop_result(parser);
            qn_parse_node_struct_t *pns = qn_parse_node_struct(pn);
            pns->kind_num_nodes = RULE_testlist_comp | (pns->kind_num_nodes & ~0xffu);
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // Take the first item, matched by the enclosing testlist_comp.
        num_args += 1;
    }

    if (fold_constants(parser, src_line, rule_id, &num_args)) {
        return;
    }
    if (fold_constant_tuple(parser, src_line, rule_id, num_args)) {
        return;
    }

    qn_parse_node_struct_t *pns = new_struct_node(parser, src_line, rule_id, num_args);
    for (size_t i = num_args; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (qn_parse_node_t)pns);
    if (rule_id == RULE_testlist_comp_3c) {
        // The enclosing testlist_comp still expects its two results.
        push_result_node(parser, (qn_parse_node_t)pns);
    }
}

static void *alloc_stack_halving(size_t *n, size_t entry_size, bool scanned) {
    while (*n >= 2) {
        void *p = scanned ? m_malloc_maybe(*n * entry_size) : m_malloc_maybe_without_collect(*n * entry_size);
        if (p != nullptr) {
            return p;
        }
        *n /= 2;
    }
    return nullptr;
}

// The results an and rule leaves: one per rule element and per NAME token.
static size_t and_rule_result_count(const uint16_t *rule_arg, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        if ((rule_arg[i] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK || (rule_arg[i] & RULE_ARG_ARG_MASK) == QN_TOKEN_NAME) {
            count += 1;
        }
    }
    return count;
}

static void parse_and_result(parser_t *parser, size_t src_line, uint8_t rule_id, uint8_t act, const uint16_t *rule_arg,
    size_t n) {
    // A lone constant statement (a doc string) does nothing, except at the
    // prompt, where its value is shown.
    if (parser->input_kind != QN_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt
        && qn_parse_node_is_null(peek_result(parser, 0))) {
        qn_parse_node_t pn = peek_result(parser, 1);
        if ((qn_parse_node_is_leaf(pn) && !qn_parse_node_is_id(pn)) || qn_parse_node_is_struct_kind(pn, RULE_const_object)) {
            parser->result_stack_top -= 2;
            push_pass_stmt(parser, src_line);
            return;
        }
    }

    size_t num_args = and_rule_result_count(rule_arg, n);
    size_t num_not_nil = 0;
    qn_parse_node_t not_nil = QN_PARSE_NODE_NULL;
    for (size_t i = 0; i < num_args; ++i) {
        qn_parse_node_t pn = peek_result(parser, i);
        if (!qn_parse_node_is_null(pn)) {
            num_not_nil += 1;
            not_nil = pn;
        }
    }
    if ((act & RULE_ACT_ALLOW_IDENT) && num_not_nil == 1) {
        parser->result_stack_top -= num_args;
        push_result_node(parser, not_nil);
        return;
    }
    if (act & RULE_ACT_ADD_BLANK) {
        // Where the code generator keeps the scope of the definition.
        push_result_node(parser, QN_PARSE_NODE_NULL);
        num_args += 1;
    }
    push_result_rule(parser, src_line, rule_id, num_args);
}

// One step of the main loop for each kind of rule: the rule was popped
// with the index of its next element, i, and whether it is reached because
// a child failed.  Each returns whether the caller's rule must now backtrack.

static bool step_or_rule(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line, bool backtrack) {
    if (i > 0 && !backtrack) {
        // A child matched.
        return false;
    }
    qn_lexer_t *lex = parser->lexer;
    const uint16_t *rule_arg = get_rule_arg(rule_id);
    size_t n = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    for (; i < n; ++i) {
        if ((rule_arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (lex->tok_kind == (rule_arg[i] & RULE_ARG_ARG_MASK)) {
                push_result_token(parser, rule_id);
                qn_lexer_to_next(lex);
                return false;
            }
        } else {
            if (i + 1 < n) {
                push_rule(parser, src_line, rule_id, i + 1);
            }
            push_rule_from_arg(parser, rule_arg[i]);
            return false;
        }
    }
    return true;
}

static bool step_and_rule(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line, bool backtrack) {
    qn_lexer_t *lex = parser->lexer;
    uint8_t act = rule_act_table[rule_id];
    const uint16_t *rule_arg = get_rule_arg(rule_id);
    size_t n = act & RULE_ACT_ARG_MASK;
    if (backtrack) {
        // The child at i - 1 failed.
        if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            push_result_node(parser, QN_PARSE_NODE_NULL);
        } else if (i > 1) {
            // Tokens were consumed: no alternative can match.
            raise_syntax_error(parser);
        } else {
            return true;
        }
    }
    for (; i < n; ++i) {
        if ((rule_arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            uint16_t tok_kind = rule_arg[i] & RULE_ARG_ARG_MASK;
            if (lex->tok_kind != tok_kind) {
                if (i == 0) {
                    return true;
                }
                raise_syntax_error(parser);
            }
            if (tok_kind == QN_TOKEN_NAME) {
                push_result_token(parser, rule_id);
            }
            qn_lexer_to_next(lex);
        } else {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, rule_arg[i]);
            return false;
        }
    }
    parse_and_result(parser, src_line, rule_id, act, rule_arg, n);
    return false;
}

// i counts the elements matched so far: items at even positions and
// separators at odd ones (every element is an item in a one-or-more list).
static bool step_list_rule(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line, bool backtrack) {
    qn_lexer_t *lex = parser->lexer;
    const uint16_t *rule_arg = get_rule_arg(rule_id);
    size_t variant = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    bool one_or_more = variant == LIST_ONE_OR_MORE;
    bool finished = false;
    if (backtrack) {
        // The element at i - 1 failed, so i - 1 elements matched.
        i -= 1;
        if (i == 0) {
            return true;
        }
        // A failed separator ends the list; so does a failed item after a
        // separator where a trailing one is allowed.
        if (!one_or_more && (i & 1) == 0 && variant != LIST_SEPARATED_WITH_END) {
            raise_syntax_error(parser);
        }
        finished = true;
    }
    while (!finished) {
        uint16_t arg = rule_arg[one_or_more ? 0 : (i & 1)];
        if ((arg & RULE_ARG_KIND_MASK) != RULE_ARG_TOK) {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, arg);
            return false;
        }
        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
            if (one_or_more || (i & 1) == 0) {
                push_result_token(parser, rule_id);
            }
            qn_lexer_to_next(lex);
            i += 1;
        } else if (i == 0) {
            return true;
        } else if (one_or_more || (i & 1) == 1 || variant == LIST_SEPARATED_WITH_END) {
            finished = true;
        } else {
            raise_syntax_error(parser);
        }
    }
    // Token separators leave no result; rule separators do.
    bool trailing = !one_or_more && (i & 1) == 0;
    size_t num_results = i;
    if (!one_or_more && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
        num_results = (i + 1) / 2;
    }
    if (trailing && rule_id == RULE_import_as_names && lex->tok_kind != QN_TOKEN_DEL_PAREN_CLOSE) {
        raise_syntax_error_at(lex, lex->tok_line, &qn_type_SyntaxError,
            QN_ERROR_TEXT("trailing comma not allowed without surrounding parentheses"));
    }
    if (i == 1 && !trailing) {
        // One item stands for the list.
        return false;
    }
    push_result_rule(parser, src_line, rule_id, num_results);
    return false;
}

qn_parse_tree_t qn_parse(qn_lexer_t *lex, qn_parse_input_kind_t input_kind) {
    lexer_release_t release;
    release.lexer = lex;
    nlr_push_jump_callback(&release.node, release_lexer);

    parser_t parser;
    memset(&parser, 0, sizeof(parser));
    parser.lexer = lex;
    parser.input_kind = input_kind;

    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack = (rule_stack_entry_t *)alloc_stack_halving(&parser.rule_stack_alloc,
        sizeof(rule_stack_entry_t), false);
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack = (qn_parse_node_t *)alloc_stack_halving(&parser.result_stack_alloc,
        sizeof(qn_parse_node_t), true);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        qn_raise_msg(&qn_type_MemoryError, QN_ERROR_TEXT("Unable to init parser"));
    }
    qn_map_init(&parser.consts, 0);

    uint8_t top_rule = input_kind == QN_PARSE_SINGLE_INPUT ? RULE_single_input
        : input_kind == QN_PARSE_EVAL_INPUT                ? RULE_eval_input
                                                           : RULE_file_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);

    // Set when the rule just popped is reached because a child failed.
    bool backtrack = false;

    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &src_line);
        switch (rule_act_table[rule_id] & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
                backtrack = step_or_rule(&parser, rule_id, i, src_line, backtrack);
                break;
            case RULE_ACT_AND:
                backtrack = step_and_rule(&parser, rule_id, i, src_line, backtrack);
                break;
            default:
                backtrack = step_list_rule(&parser, rule_id, i, src_line, backtrack);
                break;
        }
    }

    qn_map_deinit(&parser.consts);
    if (parser.cur_chunk != nullptr) {
        retire_chunk(&parser);
    }
    if (lex->tok_kind != QN_TOKEN_END || parser.result_stack_top == 0) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];
    m_free(parser.rule_stack);
    m_free(parser.result_stack);
    nlr_pop_jump_callback(true);
    return parser.tree;
}

void qn_parse_tree_clear(qn_parse_tree_t *tree) {
    qn_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        qn_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = QN_PARSE_NODE_NULL;
}

size_t qn_parse_node_extract_list(qn_parse_node_t *pn, unsigned rule_id, qn_parse_node_t **nodes) {
    if (qn_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (qn_parse_node_is_struct_kind(*pn, rule_id)) {
        qn_parse_node_struct_t *pns = qn_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return qn_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

bool qn_parse_node_is_const(qn_parse_node_t pn) {
    if (qn_parse_node_is_small_int(pn) || qn_parse_node_is_string(pn)) {
        return true;
    }
    if (qn_parse_node_is_token(pn)) {
        uintptr_t kind = qn_parse_node_leaf_arg(pn);
        return kind == QN_TOKEN_ELLIPSIS || kind == QN_TOKEN_KW_NONE || kind == QN_TOKEN_KW_TRUE
            || kind == QN_TOKEN_KW_FALSE;
    }
    if (qn_parse_node_is_struct_kind(pn, RULE_const_object)) {
        return true;
    }
    return qn_parse_node_is_struct_kind(pn, RULE_atom_paren)
        && qn_parse_node_is_null(qn_parse_node_struct(pn)->nodes[0]);
}

bool qn_parse_node_is_const_false(qn_parse_node_t pn) {
    return qn_parse_node_is_const(pn) && !qn_obj_is_true(qn_parse_node_convert_to_obj(pn));
}

bool qn_parse_node_is_const_true(qn_parse_node_t pn) {
    return qn_parse_node_is_const(pn) && qn_obj_is_true(qn_parse_node_convert_to_obj(pn));
}

bool qn_parse_node_get_number_maybe(qn_parse_node_t pn, qn_obj_t *obj) {
    if (qn_parse_node_is_small_int(pn)) {
        *obj = qn_obj_new_small_int(qn_parse_node_leaf_small_int(pn));
        return true;
    }
    if (qn_parse_node_is_struct_kind(pn, RULE_const_object)) {
        qn_obj_t o = (qn_obj_t)qn_parse_node_struct(pn)->nodes[0];
        if (qn_obj_is_type(o, &qn_type_int) || qn_obj_is_float(o)) {
            *obj = o;
            return true;
        }
    }
    return false;
}

qn_obj_t qn_parse_node_convert_to_obj(qn_parse_node_t pn) {
    if (qn_parse_node_is_small_int(pn)) {
        return qn_obj_new_small_int(qn_parse_node_leaf_small_int(pn));
    }
    if (qn_parse_node_is_string(pn)) {
        return qn_obj_new_qstr(qn_parse_node_leaf_arg(pn));
    }
    if (qn_parse_node_is_token(pn)) {
        switch (qn_parse_node_leaf_arg(pn)) {
            case QN_TOKEN_ELLIPSIS:
                return qn_const_ellipsis;
            case QN_TOKEN_KW_NONE:
                return qn_const_none;
            case QN_TOKEN_KW_TRUE:
                return qn_const_true;
            case QN_TOKEN_KW_FALSE:
                return qn_const_false;
            default:
                return QN_OBJ_NULL;
        }
    }
    if (qn_parse_node_is_struct_kind(pn, RULE_const_object)) {
        return (qn_obj_t)qn_parse_node_struct(pn)->nodes[0];
    }
    if (qn_parse_node_is_struct_kind(pn, RULE_atom_paren)) {
        return qn_const_empty_tuple;
    }
    return QN_OBJ_NULL;
}

// The errno module does not exist while compiling, so its numbers come
// straight from the board's table.
struct errno_constant_t {
    const char *name;
    int value;
};

static const errno_constant_t errno_constants[] = {
#define QN_ERRNO_CONSTANT(name, number, text) {#name, number},
    QN_FOR_EACH_ERRNO(QN_ERRNO_CONSTANT)
#undef QN_ERRNO_CONSTANT
};

bool qn_errno_constant_lookup(qstr name, qn_int_t *value) {
    const char *text = qstr_str(name);
    for (const errno_constant_t &c : errno_constants) {
        if (strcmp(c.name, text) == 0) {
            *value = c.value;
            return true;
        }
    }
    return false;
}
