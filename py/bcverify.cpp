// The bytecode verifier.
//
// Two passes over a function.  The first walks the instructions in order,
// decodes every operand without reading past the code, checks indices and
// local numbers, and records instruction boundaries and jump targets.  The
// second is a data-flow walk from the first instruction: at every jump
// target it keeps one abstract frame (stack depth, the chain of exception
// blocks, and a type per stack slot), and every path into a target must
// agree on depth and blocks; slot types are merged upwards until nothing
// changes.
//
// The frame model follows the interpreter loop:
// 1. A block records the depth at its setup (its base).  While a block is
//    active no instruction may change a slot below its base (copying one
//    is harmless), so a handler finds the slots below it as they were.  While a finally or with
//    handler runs, its reason word at the base is untouchable too.
// 2. A raise inside a block enters the handler of the innermost block
//    whose handler has not started, with the exception pushed on its base.
// 3. A return or an unwind jump passing a finally suite runs that suite
//    with one more word below it (a value and marker, or a destination and
//    count, in place of the one reason word): the depth bound counts one
//    word for every running finally or with handler in the chain.
// 4. An unwind jump leaves blocks at their base only (statement level),
//    as the loop's unwind drops exactly the words it expects.
// 5. The handler of an exit block is walked from every return and unwind
//    that passes it, with the exact words the loop puts there; nothing that
//    can raise runs while it is the innermost handler not yet started, and
//    it can only end by carrying on the return or unwind that entered it.
#include "py/bcverify.h"

#include <cstring>

#include "py/bc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/smallint.h"

// Stack slot types.  The object-like ones merge to T_OBJ, objects and
// nulls to T_NULLOK, anything else to T_RAW, which may only be dropped or
// moved.
enum : uint8_t {
    T_NONE,     // None from LOAD_CONST_NONE
    T_EXC,      // the exception a handler starts with
    T_REASON,   // None or an exception: why a finally handler runs
    T_CELL,     // a cell, loaded from a cell slot
    T_LIST,
    T_DICT,
    T_SET,
    T_STR,      // an interned string constant
    T_SMALLINT, // a small integer constant
    T_OBJ,      // any object
    T_NULL,     // null
    T_NULLOK,   // an object or null
    T_ITER0,    // the four words of an iterator buffer
    T_ITER1,
    T_ITER2,
    T_ITER3,
    T_DEST,     // a return value or an unwind destination, below its marker
    T_MARKER,   // the return marker or unwind count an exit handler carries
    T_RAW,
    T_TUPLE0 = 32, // a tuple of n items is T_TUPLE0 + n
};
static constexpr unsigned MAX_TYPED_TUPLE = 255 - T_TUPLE0;

static bool is_obj(uint8_t t) {
    return t <= T_OBJ || t >= T_TUPLE0;
}

static bool is_nullok(uint8_t t) {
    return is_obj(t) || t == T_NULL || t == T_NULLOK;
}

static bool is_reason(uint8_t t) {
    return t == T_NONE || t == T_EXC || t == T_REASON;
}

static uint8_t merge_type(uint8_t a, uint8_t b) {
    if (a == b) {
        return a;
    }
    if (is_reason(a) && is_reason(b)) {
        return T_REASON;
    }
    if (is_obj(a) && is_obj(b)) {
        return T_OBJ;
    }
    if (is_nullok(a) && is_nullok(b)) {
        return T_NULLOK;
    }
    return T_RAW;
}

enum : uint8_t {
    BLOCK_EXCEPT,
    BLOCK_FINALLY,
    BLOCK_WITH,
    // The finally block of an async with, whose handler only a return or an
    // unwind enters (an except block inside it takes every exception).  The
    // handler starts from [manager, value or destination, marker or count],
    // lifts the manager above the pair to await its exit, and so consumes
    // one word below its base.
    BLOCK_EXIT,
};

// An exception block as the chain of blocks active at some instruction:
// node 0 is the empty chain.
struct verify_block_t {
    uint16_t parent;
    uint8_t kind;
    uint8_t level; // blocks in the chain, this one included
    uint32_t base;
    uint32_t handler;
    uint32_t setup;
};

// The abstract frame at a jump target.
struct entry_t {
    uint32_t offset;
    uint32_t depth;
    uint16_t chain;
    bool reached;
    bool queued;
};

// Limits on what one function may declare: the frame's sizes are stored in
// 16 bits, and deeper nesting of blocks than this is no real program.
static constexpr size_t MAX_STATE = 0xffff;
static constexpr size_t MAX_EXC_STACK = 0xff;

struct verifier_t {
    const qn_raw_code_t *rc;
    const qn_bc_verify_tables_t *tables;
    qn_bc_prelude_sig_t sig;
    const uint8_t *code;
    size_t code_len;
    size_t stack_limit;
    size_t n_params;
    // Slot flags: a cell (from the cell list or a passed-in cell).
    uint8_t *slot_is_cell;
    // Per code byte: 1 at instruction starts, 2 added at jump targets.
    uint8_t *marks;
    uint32_t *entry_of; // per code byte: entry number + 1, at targets
    entry_t *entries;
    size_t n_entries;
    uint8_t *entry_types; // n_entries rows of stack_limit types
    uint32_t *queue;
    size_t n_queued;
    verify_block_t *blocks;
    size_t n_blocks;
    size_t max_blocks;
    // The frame being walked.
    uint32_t pc;
    uint32_t depth;
    uint16_t chain;
    uint8_t *types;
    uint8_t *exit_types; // the frame an exit handler starts from
};

QN_NORETURN static void fail(const char *what, size_t offset) {
    qn_raise_msg_varg(&qn_type_ValueError, QN_ERROR_TEXT("invalid bytecode (%s at %u)"), what, (unsigned)offset);
}

// Bounded decoders: false when the number runs past end or needs more than
// 32 bits.
static bool read_uint(const uint8_t **p, const uint8_t *end, size_t *out) {
    size_t value = 0;
    for (int n = 0; n < 5; ++n) {
        if (*p >= end) {
            return false;
        }
        uint8_t b = *(*p)++;
        if (n == 4 && (value >> 25) != 0) {
            return false;
        }
        value = (value << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *out = value;
            return true;
        }
    }
    return false;
}

static void decode_prelude(verifier_t *v, qn_bc_prelude_t *prelude) {
    const uint8_t *data = v->rc->fun_data;
    const uint8_t *end = data + v->rc->fun_data_len;
    const uint8_t *p = data;
    // The signature and size fields: the decoders stop at a byte with bit
    // 7 clear, which must come before the end.
    const uint8_t *q = p;
    while (q < end && (*q & 0x80)) {
        ++q;
    }
    if (q >= end || q - p > 16) {
        fail("bad signature", 0);
    }
    qn_bc_decode_prelude_sig(&p, &v->sig);
    q = p;
    while (q < end && (*q & 0x80)) {
        ++q;
    }
    if (q >= end || q - p > 8) {
        fail("bad sizes", 0);
    }
    qn_bc_decode_prelude_size(&p, &prelude->n_info, &prelude->n_cell);
    prelude->sig = v->sig;
    prelude->info = p;
    if (prelude->n_info > (size_t)(end - p) || prelude->n_cell > (size_t)(end - p) - prelude->n_info) {
        fail("prelude longer than the function", 0);
    }
    prelude->cells = p + prelude->n_info;
    prelude->bytecode = prelude->cells + prelude->n_cell;

    const qn_bc_prelude_sig_t &sig = v->sig;
    if (sig.n_state > MAX_STATE || sig.n_exc_stack > MAX_EXC_STACK || sig.scope_flags > QN_BC_SCOPE_FLAG_ALL_SIG
        || sig.n_pos_args > MAX_STATE || sig.n_kwonly_args > MAX_STATE || sig.n_def_pos_args > sig.n_pos_args) {
        fail("bad signature", 0);
    }
    v->slot_is_cell = (uint8_t *)m_malloc(sig.n_state);
    memset(v->slot_is_cell, 0, sig.n_state);
    v->n_params = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & QN_BC_SCOPE_FLAG_VARARGS) ? 1 : 0)
        + ((sig.scope_flags & QN_BC_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (v->n_params > sig.n_state) {
        fail("more parameters than slots", 0);
    }
    if ((sig.scope_flags & QN_BC_SCOPE_FLAG_DEFKWARGS) && sig.n_kwonly_args == 0) {
        fail("keyword defaults without keyword parameters", 0);
    }
    // The name and one name per parameter, inside the source info.
    const uint8_t *info_end = prelude->cells;
    const uint8_t *ip = prelude->info;
    size_t index;
    if (!read_uint(&ip, info_end, &index) || index >= v->tables->n_qstr) {
        fail("bad function name", 0);
    }
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; ++i) {
        if (!read_uint(&ip, info_end, &index) || index >= v->tables->n_qstr) {
            fail("bad parameter name", 0);
        }
        // A passed-in cell's slot: only a closure fills it.
        if (v->tables->qstr_table != nullptr && v->tables->qstr_table[index] == QN_QSTR__star_) {
            if (i >= sig.n_pos_args) {
                fail("keyword-only cell parameter", 0);
            }
            v->slot_is_cell[i] = 1;
        }
    }
    prelude->line_info = ip;
    for (size_t i = 0; i < prelude->n_cell; ++i) {
        if (prelude->cells[i] >= sig.n_state) {
            fail("cell outside the frame", 0);
        }
        v->slot_is_cell[prelude->cells[i]] = 1;
    }
    v->code = prelude->bytecode;
    v->code_len = (size_t)(end - prelude->bytecode);
    if (v->code_len == 0) {
        fail("no code", 0);
    }
}

// The leading passed-in cells of a child's parameters, and its defaults
// shape; false when the child is not filled yet.
struct child_shape_t {
    size_t n_star;       // parameters named "*"
    size_t last_star;    // 1 + the highest such parameter
    size_t n_def_pos;
    bool kw_defaults;
};

static bool child_shape(verifier_t *v, size_t index, child_shape_t *shape) {
    const qn_raw_code_t *child = v->rc->children[index];
    if (child == nullptr || child->kind != QN_CODE_BYTECODE) {
        return false;
    }
    // The child has passed its own check, so its prelude reads safely.
    qn_bc_prelude_t prelude;
    qn_bc_decode_prelude(child->fun_data, &prelude);
    shape->n_star = 0;
    shape->last_star = 0;
    shape->n_def_pos = prelude.sig.n_def_pos_args;
    shape->kw_defaults = (prelude.sig.scope_flags & QN_BC_SCOPE_FLAG_DEFKWARGS) != 0;
    if (v->tables->qstr_table == nullptr) {
        return true;
    }
    const uint8_t *ip = qn_decode_uint_skip(prelude.info);
    for (size_t i = 0; i < prelude.sig.n_pos_args; ++i) {
        if (v->tables->qstr_table[qn_decode_uint(&ip)] == QN_QSTR__star_) {
            ++shape->n_star;
            shape->last_star = i + 1;
        }
    }
    return true;
}

// First pass: operands, boundaries, targets and the locals the code uses.
static void scan(verifier_t *v) {
    const uint8_t *code = v->code;
    const uint8_t *end = code + v->code_len;
    size_t n_locals = v->n_params;
    for (size_t i = 0; i < v->sig.n_state; ++i) {
        if (v->slot_is_cell[i] && i + 1 > n_locals) {
            n_locals = i + 1;
        }
    }
    size_t n_targets = 1;
    for (const uint8_t *ip = code; ip < end;) {
        size_t offset = (size_t)(ip - code);
        v->marks[offset] |= 1;
        uint8_t op = *ip++;
        const qn_bc_opcode_info_t *info = qn_bc_lookup(op);
        if (info == nullptr) {
            fail("unassigned opcode", offset);
        }
        size_t arg = 0;
        switch (info->arg_kind) {
            case QN_BC_ARG_NONE:
                break;
            case QN_BC_ARG_IN_OPCODE:
                arg = op - info->code;
                break;
            case QN_BC_ARG_SINT: {
                // Decoded wide, so that no encoding wraps into range.
                int64_t value = (ip < end && (*ip & 0x40)) ? -1 : 0;
                bool done = false;
                for (int n = 0; n < 5 && ip < end && !done; ++n) {
                    uint8_t b = *ip++;
                    value = value * 128 + (b & 0x7f);
                    done = !(b & 0x80);
                }
                if (!done || value < QN_SMALL_INT_MIN || value > QN_SMALL_INT_MAX) {
                    fail("integer out of range", offset);
                }
                break;
            }
            case QN_BC_ARG_QSTR:
            case QN_BC_ARG_UINT:
            case QN_BC_ARG_CONST:
            case QN_BC_ARG_CHILD:
            case QN_BC_ARG_CHILD_CELLS:
                if (!read_uint(&ip, end, &arg)) {
                    fail("operand past the end", offset);
                }
                if (info->arg_kind == QN_BC_ARG_QSTR && arg >= v->tables->n_qstr) {
                    fail("qstr index out of range", offset);
                }
                if (info->arg_kind == QN_BC_ARG_CONST && arg >= v->tables->n_obj) {
                    fail("constant index out of range", offset);
                }
                if ((info->arg_kind == QN_BC_ARG_CHILD || info->arg_kind == QN_BC_ARG_CHILD_CELLS)
                    && arg >= v->rc->n_children) {
                    fail("child index out of range", offset);
                }
                if (info->arg_kind == QN_BC_ARG_CHILD_CELLS) {
                    if (ip >= end) {
                        fail("operand past the end", offset);
                    }
                    ++ip;
                }
                break;
            case QN_BC_ARG_JUMP:
            case QN_BC_ARG_JUMP_FWD:
            case QN_BC_ARG_UNWIND: {
                if (ip >= end || ((*ip & 0x80) && ip + 1 >= end)) {
                    fail("operand past the end", offset);
                }
                intptr_t jump = qn_bc_decode_jump(&ip, info->arg_kind != QN_BC_ARG_JUMP_FWD);
                intptr_t target = (intptr_t)(ip - code) + jump;
                if (info->arg_kind == QN_BC_ARG_UNWIND) {
                    if (ip >= end) {
                        fail("operand past the end", offset);
                    }
                    ++ip;
                }
                if (target < 0 || target >= (intptr_t)v->code_len) {
                    fail("jump outside the function", offset);
                }
                if (!(v->marks[target] & 2)) {
                    v->marks[target] |= 2;
                    ++n_targets;
                }
                break;
            }
        }
        // Local numbers: inside the frame, cells used only as cells.
        bool deref = op == QN_BC_LOAD_DEREF || op == QN_BC_STORE_DEREF || op == QN_BC_DELETE_DEREF;
        bool fast_store = op == QN_BC_STORE_FAST_N || op == QN_BC_DELETE_FAST || info->code == QN_BC_STORE_FAST_MULTI;
        bool fast_load = op == QN_BC_LOAD_FAST_N || info->code == QN_BC_LOAD_FAST_MULTI;
        if (deref || fast_store || fast_load) {
            if (arg >= v->sig.n_state) {
                fail("local outside the frame", offset);
            }
            if (deref && !v->slot_is_cell[arg]) {
                fail("cell operation on a plain local", offset);
            }
            if (fast_store && v->slot_is_cell[arg]) {
                fail("plain store to a cell", offset);
            }
            if (arg + 1 > n_locals) {
                n_locals = arg + 1;
            }
        }
    }
    v->stack_limit = v->sig.n_state - n_locals;
    v->n_entries = n_targets;
}

// The frame operations of the second pass.

static verify_block_t *innermost(verifier_t *v) {
    return v->chain == 0 ? nullptr : &v->blocks[v->chain];
}

static bool is_running(const verify_block_t *b, uint32_t pc) {
    return b->handler <= pc;
}

// Words a return or unwind puts below the running finally suites.
static size_t shift_of(verifier_t *v, uint16_t chain, uint32_t pc) {
    size_t shift = 0;
    for (; chain != 0; chain = v->blocks[chain].parent) {
        const verify_block_t *b = &v->blocks[chain];
        if ((b->kind == BLOCK_FINALLY || b->kind == BLOCK_WITH) && is_running(b, pc)) {
            ++shift;
        }
    }
    return shift;
}

static size_t floor_of(verifier_t *v, uint16_t chain, uint32_t pc) {
    if (chain == 0) {
        return 0;
    }
    const verify_block_t *b = &v->blocks[chain];
    if (b->kind == BLOCK_EXCEPT || !is_running(b, pc)) {
        return b->base;
    }
    return b->kind == BLOCK_EXIT ? b->base - 1 : b->base + 1;
}

static void check_room(verifier_t *v, size_t depth) {
    if (depth + shift_of(v, v->chain, v->pc) > v->stack_limit) {
        fail("stack overflow", v->pc);
    }
}

// The top n slots are about to be read or rewritten.
static void touch(verifier_t *v, size_t n) {
    if (v->depth < n || v->depth - n < floor_of(v, v->chain, v->pc)) {
        fail("stack underflow", v->pc);
    }
}

// The top n slots are about to be copied.  A copy leaves the slot as a
// handler expects it, so slots below a block's base may be read, all but
// the reason word of a running finally or with handler, which a return or
// an unwind replaces by words that are not objects.
static void touch_to_copy(verifier_t *v, size_t n) {
    if (v->depth < n) {
        fail("stack underflow", v->pc);
    }
    for (uint16_t c = v->chain; c != 0; c = v->blocks[c].parent) {
        const verify_block_t *b = &v->blocks[c];
        if ((b->kind == BLOCK_FINALLY || b->kind == BLOCK_WITH) && is_running(b, v->pc) && b->base >= v->depth - n
            && b->base < v->depth) {
            fail("stack underflow", v->pc);
        }
    }
}

static uint8_t top_type(verifier_t *v, size_t i) {
    return v->types[v->depth - 1 - i];
}

static void pop_obj(verifier_t *v, size_t n) {
    touch(v, n);
    for (size_t i = 0; i < n; ++i) {
        if (!is_obj(top_type(v, i))) {
            fail("operand is not an object", v->pc);
        }
    }
    v->depth -= n;
}

static uint8_t pop_one(verifier_t *v) {
    touch(v, 1);
    return v->types[--v->depth];
}

static void push(verifier_t *v, uint8_t type) {
    check_room(v, v->depth + 1);
    v->types[v->depth++] = type;
}

static uint16_t new_block(verifier_t *v, uint8_t kind, uint32_t base, uint32_t handler) {
    for (size_t i = 1; i < v->n_blocks; ++i) {
        const verify_block_t *b = &v->blocks[i];
        if (b->parent == v->chain && b->setup == v->pc && b->base == base) {
            return (uint16_t)i;
        }
    }
    size_t level = v->chain == 0 ? 1 : v->blocks[v->chain].level + 1;
    if (level > v->sig.n_exc_stack) {
        fail("exception blocks nested deeper than declared", v->pc);
    }
    if (handler <= v->pc) {
        fail("handler before its block", v->pc);
    }
    if (v->n_blocks >= v->max_blocks) {
        fail("too many block shapes", v->pc);
    }
    verify_block_t *b = &v->blocks[v->n_blocks];
    b->parent = v->chain;
    b->kind = kind;
    b->level = (uint8_t)level;
    b->base = base;
    b->handler = handler;
    b->setup = v->pc;
    return (uint16_t)v->n_blocks++;
}

// Merges a frame into the entry at target and queues it when it changed.
static void flow(verifier_t *v, size_t target, uint32_t depth, uint16_t chain, const uint8_t *types) {
    uint32_t n = v->entry_of[target];
    if (n == 0) {
        fail("jump into an instruction", target);
    }
    entry_t *e = &v->entries[n - 1];
    uint8_t *row = v->entry_types + (size_t)(n - 1) * v->stack_limit;
    if (depth < floor_of(v, chain, (uint32_t)target)) {
        fail("stack below the block at a target", target);
    }
    if (depth + shift_of(v, chain, (uint32_t)target) > v->stack_limit) {
        fail("stack overflow", target);
    }
    bool changed = false;
    if (!e->reached) {
        e->reached = true;
        e->depth = depth;
        e->chain = chain;
        memcpy(row, types, depth);
        changed = true;
    } else {
        if (e->depth != depth || e->chain != chain) {
            fail("paths disagree on the stack", target);
        }
        for (size_t i = 0; i < depth; ++i) {
            uint8_t m = merge_type(row[i], types[i]);
            if (m != row[i]) {
                row[i] = m;
                changed = true;
            }
        }
    }
    if (changed && !e->queued) {
        e->queued = true;
        v->queue[v->n_queued++] = n - 1;
    }
}

static void flow_here(verifier_t *v, size_t target) {
    flow(v, target, v->depth, v->chain, v->types);
}

// A raise at pc enters the innermost handler not yet started.
static void flow_exception(verifier_t *v) {
    for (uint16_t c = v->chain; c != 0; c = v->blocks[c].parent) {
        const verify_block_t *b = &v->blocks[c];
        if (b->handler > v->pc && b->kind == BLOCK_EXIT) {
            // Only the instructions that enter and leave its inner block
            // may run here: none of them raises.
            uint8_t op = v->code[v->pc];
            bool quiet = op == QN_BC_SETUP_EXCEPT || op == QN_BC_LOAD_CONST_NONE
                || (op == QN_BC_END_FINALLY && v->depth > 0 && top_type(v, 0) == T_NONE);
            if (!quiet) {
                fail("raise into an async exit handler", v->pc);
            }
            return;
        }
        if (b->handler > v->pc) {
            uint8_t saved = v->types[b->base];
            v->types[b->base] = T_EXC;
            flow(v, b->handler, b->base + 1, c, v->types);
            v->types[b->base] = saved;
            return;
        }
    }
}

// A return or unwind entering the exit handler of block c: the loop cuts
// the stack to the block's base and puts the value or destination and the
// marker or count there.  No such pair may be below them, so that the pair
// the handler ends with is the one it was given.
static void enter_exit(verifier_t *v, uint16_t c) {
    const verify_block_t *b = &v->blocks[c];
    if (b->base + 2 > v->stack_limit) {
        fail("stack overflow", v->pc);
    }
    for (size_t i = 0; i < b->base; ++i) {
        if (v->types[i] == T_DEST || v->types[i] == T_MARKER) {
            fail("exit handler entered inside another", v->pc);
        }
    }
    memcpy(v->exit_types, v->types, b->base);
    v->exit_types[b->base] = T_DEST;
    v->exit_types[b->base + 1] = T_MARKER;
    flow(v, b->handler, b->base + 2, c, v->exit_types);
}

static size_t jump_target(verifier_t *v, const uint8_t **ip, bool is_signed) {
    intptr_t jump = qn_bc_decode_jump(ip, is_signed);
    return (size_t)((intptr_t)(*ip - v->code) + jump);
}

static bool is_iter_group(verifier_t *v) {
    if (v->depth < 4) {
        return false;
    }
    const uint8_t *t = &v->types[v->depth - 4];
    if (t[0] == T_ITER0 && t[1] == T_ITER1 && t[2] == T_ITER2 && t[3] == T_ITER3) {
        return true;
    }
    // A generator expression builds the group by hand: null, iterator.
    return t[0] == T_NULL && is_obj(t[1]) && is_nullok(t[2]) && is_nullok(t[3]);
}

// The defaults below a MAKE_*_DEFARGS must match the child's prelude.
static void pop_defaults(verifier_t *v, size_t child) {
    touch(v, 2);
    uint8_t pos = top_type(v, 1);
    uint8_t kw = top_type(v, 0);
    child_shape_t shape;
    bool known = child_shape(v, child, &shape);
    bool pos_ok = pos == T_NULL ? (!known || shape.n_def_pos == 0)
                                : pos >= T_TUPLE0 && (!known || shape.n_def_pos == (size_t)(pos - T_TUPLE0));
    bool kw_ok = kw == T_NULL ? (!known || !shape.kw_defaults) : kw == T_DICT && (!known || shape.kw_defaults);
    if (!pos_ok || !kw_ok) {
        fail("defaults do not match the function", v->pc);
    }
    v->depth -= 2;
}

// Passed-in cells only from a closure; defaults only from the DEFARGS forms.
static void check_cells_for(verifier_t *v, size_t child, size_t n_closed, bool defargs) {
    child_shape_t shape;
    if (!child_shape(v, child, &shape)) {
        return;
    }
    bool defaults_ok = defargs || (shape.n_def_pos == 0 && !shape.kw_defaults);
    if (shape.last_star > n_closed || !defaults_ok) {
        fail("function made without the cells or defaults it needs", v->pc);
    }
}

// One call of the CALL_* family: n is n_pos | n_kw << 8.
static void pop_call(verifier_t *v, size_t n, bool method, bool var_kw) {
    if (n > 0xffff) {
        fail("bad call operand", v->pc);
    }
    size_t n_pos = n & 0xff;
    size_t n_kw = n >> 8;
    size_t words = n_pos + 2 * n_kw + (method ? 2 : 1) + (var_kw ? 1 : 0);
    touch(v, words);
    size_t i = 0;
    if (var_kw && top_type(v, i++) != T_SMALLINT) {
        fail("call without its star bitmap", v->pc);
    }
    for (size_t k = 0; k < n_kw; ++k, i += 2) {
        uint8_t name = top_type(v, i + 1);
        if (!is_obj(top_type(v, i)) || !(name == T_STR || (var_kw && name == T_NULL))) {
            fail("bad keyword argument", v->pc);
        }
    }
    for (size_t k = 0; k < n_pos; ++k, ++i) {
        if (!is_obj(top_type(v, i))) {
            fail("operand is not an object", v->pc);
        }
    }
    if (method && !is_nullok(top_type(v, i++))) {
        fail("operand is not an object", v->pc);
    }
    if (!is_obj(top_type(v, i))) {
        fail("operand is not an object", v->pc);
    }
    v->depth -= words;
    push(v, T_OBJ);
}

// An unwind jump: leave blocks as the loop does, then land on the target.
static void unwind(verifier_t *v, size_t target, uint8_t count) {
    size_t n = count & QN_BC_UNWIND_MAX_BLOCKS;
    // The loop pushes the destination and count above the top.
    check_room(v, v->depth + 2);
    uint32_t depth = v->depth;
    uint16_t chain = v->chain;
    for (size_t i = 0; i < n; ++i) {
        if (chain == 0) {
            fail("unwind past the outermost block", v->pc);
        }
        const verify_block_t *b = &v->blocks[chain];
        bool running = is_running(b, v->pc);
        if (b->kind == BLOCK_EXIT) {
            if (running || depth != b->base) {
                fail("unwind not at statement level", v->pc);
            }
            enter_exit(v, chain);
            depth = b->base - 1;
        } else if (b->kind == BLOCK_FINALLY) {
            if (depth != b->base + (running ? 1 : 0)) {
                fail("unwind not at statement level", v->pc);
            }
            depth = b->base;
        } else if (b->kind == BLOCK_WITH) {
            if (running || depth != b->base || b->base < 2) {
                fail("unwind not at statement level", v->pc);
            }
            depth = b->base - 2;
        } else if (depth < b->base) {
            fail("unwind not at statement level", v->pc);
        }
        chain = b->parent;
    }
    if (count & QN_BC_UNWIND_FOR_ITER) {
        uint32_t saved = v->depth;
        v->depth = depth;
        if (!is_iter_group(v)) {
            fail("unwind from a loop without its iterator", v->pc);
        }
        v->depth = saved;
        depth -= 4;
    }
    flow(v, target, depth, chain, v->types);
}

// A return passing finally suites runs each with a value and a marker on
// its base.
static void check_return(verifier_t *v) {
    for (uint16_t c = v->chain; c != 0; c = v->blocks[c].parent) {
        const verify_block_t *b = &v->blocks[c];
        if (b->kind == BLOCK_EXIT && !is_running(b, v->pc)) {
            enter_exit(v, c);
        } else if (b->kind != BLOCK_EXCEPT && !is_running(b, v->pc)
            && b->base + 2 + shift_of(v, b->parent, v->pc) > v->stack_limit) {
            fail("stack overflow", v->pc);
        }
    }
}

// The loop tells whether a handler runs from the position of the
// instruction it is at, and a return or unwind goes on from an inner
// finally's END_FINALLY rather than from where it started.  Both positions
// lie inside the inner block, so they agree on every enclosing handler as
// long as none of those lies between the inner block's setup and an
// instruction run inside it.  The compiler never lays code out otherwise.
static void check_nesting(verifier_t *v) {
    uint32_t inner_setup = UINT32_MAX;
    for (uint16_t c = v->chain; c != 0; c = v->blocks[c].parent) {
        const verify_block_t *b = &v->blocks[c];
        if (b->handler > inner_setup && b->handler <= v->pc) {
            fail("handler of an enclosing block inside an inner one", v->pc);
        }
        if (b->setup < inner_setup) {
            inner_setup = b->setup;
        }
    }
}

// Walks from an entry until control leaves the straight line.
static void walk(verifier_t *v, size_t entry) {
    const entry_t *e = &v->entries[entry];
    v->pc = e->offset;
    v->depth = e->depth;
    v->chain = e->chain;
    memcpy(v->types, v->entry_types + entry * v->stack_limit, e->depth);
    const uint8_t *code = v->code;
    for (bool first = true;; first = false) {
        if (v->pc >= v->code_len) {
            fail("code runs off the end", v->pc);
        }
        check_nesting(v);
        if (!first && v->entry_of[v->pc] != 0) {
            flow_here(v, v->pc);
            return;
        }
        flow_exception(v);
        const uint8_t *ip = code + v->pc;
        uint8_t op = *ip++;
        const qn_bc_opcode_info_t *info = qn_bc_lookup(op);
        size_t arg = 0;
        if (info->arg_kind == QN_BC_ARG_QSTR || info->arg_kind == QN_BC_ARG_UINT || info->arg_kind == QN_BC_ARG_CONST
            || info->arg_kind == QN_BC_ARG_CHILD || info->arg_kind == QN_BC_ARG_CHILD_CELLS) {
            arg = qn_decode_uint(&ip);
        } else if (info->arg_kind == QN_BC_ARG_IN_OPCODE) {
            arg = op - info->code;
        }
        bool ends = false;
        switch (info->code) {
            case QN_BC_LOAD_CONST_STRING:
                push(v, T_STR);
                break;
            case QN_BC_LOAD_NAME:
            case QN_BC_LOAD_GLOBAL:
            case QN_BC_LOAD_BUILD_CLASS:
            case QN_BC_LOAD_CONST_FALSE:
            case QN_BC_LOAD_CONST_TRUE:
                push(v, T_OBJ);
                break;
            case QN_BC_LOAD_ATTR:
            case QN_BC_GET_ITER:
            case QN_BC_UNARY_OP_MULTI:
                pop_obj(v, 1);
                push(v, T_OBJ);
                break;
            case QN_BC_LOAD_METHOD:
                pop_obj(v, 1);
                push(v, T_OBJ);
                push(v, T_NULLOK);
                break;
            case QN_BC_LOAD_SUPER_METHOD:
                pop_obj(v, 3);
                push(v, T_OBJ);
                push(v, T_NULLOK);
                break;
            case QN_BC_POP_JUMP_IF_TRUE:
            case QN_BC_POP_JUMP_IF_FALSE: {
                size_t target = jump_target(v, &ip, true);
                pop_obj(v, 1);
                flow_here(v, target);
                break;
            }
            case QN_BC_STORE_NAME:
            case QN_BC_STORE_GLOBAL:
            case QN_BC_IMPORT_STAR:
                pop_obj(v, 1);
                break;
            case QN_BC_STORE_ATTR:
                pop_obj(v, 1);
                if (!is_nullok(pop_one(v))) {
                    fail("operand is not an object", v->pc);
                }
                break;
            case QN_BC_DELETE_NAME:
            case QN_BC_DELETE_GLOBAL:
            case QN_BC_DELETE_FAST:
            case QN_BC_DELETE_DEREF:
                break;
            case QN_BC_IMPORT_NAME:
            case QN_BC_LOAD_SUBSCR:
            case QN_BC_BINARY_OP_MULTI:
                pop_obj(v, 2);
                push(v, T_OBJ);
                break;
            case QN_BC_IMPORT_FROM:
                pop_obj(v, 1);
                push(v, T_OBJ);
                push(v, T_OBJ);
                break;
            case QN_BC_MAKE_FUNCTION:
                check_cells_for(v, arg, 0, false);
                push(v, T_OBJ);
                break;
            case QN_BC_MAKE_FUNCTION_DEFARGS:
                check_cells_for(v, arg, 0, true);
                pop_defaults(v, arg);
                push(v, T_OBJ);
                break;
            case QN_BC_MAKE_CLOSURE:
            case QN_BC_MAKE_CLOSURE_DEFARGS: {
                size_t n_closed = *ip++;
                if (n_closed == 0) {
                    fail("closure without cells", v->pc);
                }
                check_cells_for(v, arg, n_closed, info->code == QN_BC_MAKE_CLOSURE_DEFARGS);
                touch(v, n_closed);
                for (size_t i = 0; i < n_closed; ++i) {
                    if (top_type(v, i) != T_CELL) {
                        fail("closure over something not a cell", v->pc);
                    }
                }
                v->depth -= n_closed;
                if (info->code == QN_BC_MAKE_CLOSURE_DEFARGS) {
                    pop_defaults(v, arg);
                }
                push(v, T_OBJ);
                break;
            }
            case QN_BC_LOAD_CONST_SMALL_INT:
                qn_decode_sint(&ip);
                push(v, T_SMALLINT);
                break;
            case QN_BC_LOAD_CONST_SMALL_INT_MULTI:
                push(v, T_SMALLINT);
                break;
            case QN_BC_LOAD_CONST_OBJ: {
                uint8_t type = T_OBJ;
                const qn_obj_t *table = v->tables->obj_table;
                if (table != nullptr && qn_obj_is_type(table[arg], &qn_type_tuple)) {
                    size_t len = ((const qn_obj_tuple_t *)table[arg])->len;
                    type = len <= MAX_TYPED_TUPLE ? (uint8_t)(T_TUPLE0 + len) : (uint8_t)T_OBJ;
                }
                push(v, type);
                break;
            }
            case QN_BC_LOAD_FAST_N:
            case QN_BC_LOAD_FAST_MULTI:
                push(v, v->slot_is_cell[arg] ? T_CELL : T_OBJ);
                break;
            case QN_BC_LOAD_DEREF:
                push(v, T_OBJ);
                break;
            case QN_BC_STORE_FAST_N:
            case QN_BC_STORE_FAST_MULTI:
                if (!is_nullok(pop_one(v))) {
                    fail("storing something not an object", v->pc);
                }
                break;
            case QN_BC_STORE_DEREF:
                pop_obj(v, 1);
                break;
            case QN_BC_BUILD_TUPLE:
            case QN_BC_BUILD_LIST:
            case QN_BC_BUILD_SET:
                if (arg > v->depth) {
                    fail("stack underflow", v->pc);
                }
                pop_obj(v, arg);
                push(v, info->code == QN_BC_BUILD_LIST ? (uint8_t)T_LIST
                        : info->code == QN_BC_BUILD_SET ? (uint8_t)T_SET
                        : arg <= MAX_TYPED_TUPLE        ? (uint8_t)(T_TUPLE0 + arg)
                                                        : (uint8_t)T_OBJ);
                break;
            case QN_BC_BUILD_MAP:
                // The size hint sizes an allocation.
                if (arg > 0xffff) {
                    fail("bad size hint", v->pc);
                }
                push(v, T_DICT);
                break;
            case QN_BC_BUILD_SLICE:
                if (arg != 2 && arg != 3) {
                    fail("bad slice", v->pc);
                }
                pop_obj(v, arg);
                push(v, T_OBJ);
                break;
            case QN_BC_STORE_COMP:
            case QN_BC_EXTEND_COMP: {
                // STORE_COMP stores one item (a key and a value into a
                // dict), EXTEND_COMP all the items of one object.
                size_t kind = arg & 3;
                size_t pops = kind == QN_BC_COMP_DICT && info->code == QN_BC_STORE_COMP ? 2 : 1;
                size_t distance = arg >> 2;
                static const uint8_t wanted[] = {T_LIST, T_DICT, T_SET, T_SET};
                if (distance < pops || distance >= v->depth) {
                    fail("bad comprehension operand", v->pc);
                }
                touch(v, distance + 1);
                if (top_type(v, distance) != wanted[kind]) {
                    fail("comprehension into the wrong collection", v->pc);
                }
                pop_obj(v, pops);
                break;
            }
            case QN_BC_LIST_TO_TUPLE:
                touch(v, 1);
                if (top_type(v, 0) != T_LIST) {
                    fail("tuple made from something not a list", v->pc);
                }
                v->types[v->depth - 1] = T_OBJ;
                break;
            case QN_BC_UNPACK_SEQUENCE:
                pop_obj(v, 1);
                if (arg > v->stack_limit) {
                    fail("stack overflow", v->pc);
                }
                for (size_t i = 0; i < arg; ++i) {
                    push(v, T_OBJ);
                }
                break;
            case QN_BC_UNPACK_EX:
                if (arg > 0xffff) {
                    fail("bad unpack operand", v->pc);
                }
                pop_obj(v, 1);
                for (size_t i = 0; i < (arg & 0xff) + (arg >> 8) + 1; ++i) {
                    push(v, T_OBJ);
                }
                break;
            case QN_BC_CALL_FUNCTION:
                pop_call(v, arg, false, false);
                break;
            case QN_BC_CALL_FUNCTION_VAR_KW:
                pop_call(v, arg, false, true);
                break;
            case QN_BC_CALL_METHOD:
                pop_call(v, arg, true, false);
                break;
            case QN_BC_CALL_METHOD_VAR_KW:
                pop_call(v, arg, true, true);
                break;
            case QN_BC_UNWIND_JUMP: {
                size_t target = jump_target(v, &ip, true);
                unwind(v, target, *ip++);
                ends = true;
                break;
            }
            case QN_BC_JUMP:
                flow_here(v, jump_target(v, &ip, true));
                ends = true;
                break;
            case QN_BC_JUMP_IF_TRUE_OR_POP:
            case QN_BC_JUMP_IF_FALSE_OR_POP: {
                size_t target = jump_target(v, &ip, false);
                touch(v, 1);
                if (!is_obj(top_type(v, 0))) {
                    fail("operand is not an object", v->pc);
                }
                flow_here(v, target);
                v->depth -= 1;
                break;
            }
            case QN_BC_SETUP_EXCEPT:
            case QN_BC_SETUP_FINALLY: {
                size_t handler = jump_target(v, &ip, false);
                uint8_t kind = info->code == QN_BC_SETUP_EXCEPT ? BLOCK_EXCEPT : BLOCK_FINALLY;
                // An async with's exit handler is known by its first step,
                // which lifts the manager from below the block's base; the
                // manager must belong to the code setting the block up.
                if (kind == BLOCK_FINALLY && handler + 1 < v->code_len && code[handler] == QN_BC_ROT_THREE
                    && code[handler + 1] == QN_BC_ROT_THREE) {
                    kind = BLOCK_EXIT;
                    touch(v, 1);
                }
                v->chain = new_block(v, kind, v->depth, (uint32_t)handler);
                break;
            }
            case QN_BC_SETUP_WITH: {
                size_t handler = jump_target(v, &ip, false);
                pop_obj(v, 1);
                push(v, T_OBJ);
                push(v, T_NULLOK);
                // The handler is the cleanup pair and nothing else.
                if (handler + 1 >= v->code_len || v->code[handler] != QN_BC_WITH_CLEANUP
                    || v->code[handler + 1] != QN_BC_END_FINALLY) {
                    fail("with block without its cleanup", v->pc);
                }
                uint16_t chain = new_block(v, BLOCK_WITH, v->depth, (uint32_t)handler);
                push(v, T_OBJ);
                v->chain = chain;
                break;
            }
            case QN_BC_POP_EXCEPT_JUMP: {
                size_t target = jump_target(v, &ip, false);
                const verify_block_t *b = innermost(v);
                if (b == nullptr || b->kind != BLOCK_EXCEPT) {
                    fail("pop of a block that is not an except block", v->pc);
                }
                flow(v, target, v->depth, b->parent, v->types);
                ends = true;
                break;
            }
            case QN_BC_FOR_ITER: {
                size_t exit = jump_target(v, &ip, false);
                touch(v, 4);
                if (!is_iter_group(v)) {
                    fail("loop without its iterator", v->pc);
                }
                flow(v, exit, v->depth - 4, v->chain, v->types);
                push(v, T_OBJ);
                break;
            }
            case QN_BC_LOAD_CONST_NONE:
                push(v, T_NONE);
                break;
            case QN_BC_LOAD_NULL:
                push(v, T_NULL);
                break;
            case QN_BC_STORE_SUBSCR:
                pop_obj(v, 2);
                if (!is_nullok(pop_one(v))) {
                    fail("operand is not an object", v->pc);
                }
                break;
            case QN_BC_DUP_TOP: {
                touch_to_copy(v, 1);
                push(v, top_type(v, 0));
                break;
            }
            case QN_BC_DUP_TOP_TWO: {
                touch_to_copy(v, 2);
                uint8_t a = top_type(v, 1);
                uint8_t b = top_type(v, 0);
                push(v, a);
                push(v, b);
                break;
            }
            case QN_BC_POP_TOP:
                pop_one(v);
                break;
            case QN_BC_ROT_TWO: {
                touch(v, 2);
                uint8_t *t = &v->types[v->depth - 2];
                uint8_t x = t[1];
                t[1] = t[0];
                t[0] = x;
                break;
            }
            case QN_BC_ROT_THREE: {
                touch(v, 3);
                uint8_t *t = &v->types[v->depth - 3];
                uint8_t x = t[2];
                t[2] = t[1];
                t[1] = t[0];
                t[0] = x;
                break;
            }
            case QN_BC_WITH_CLEANUP: {
                // Only as the handler of the innermost with block, fused
                // with the END_FINALLY after it.
                const verify_block_t *b = innermost(v);
                if (b == nullptr || b->kind != BLOCK_WITH || b->handler != v->pc || v->depth != b->base + 1
                    || !is_reason(top_type(v, 0)) || v->pc + 1 >= v->code_len || code[v->pc + 1] != QN_BC_END_FINALLY
                    || v->entry_of[v->pc + 1] != 0) {
                    fail("with cleanup outside its block", v->pc);
                }
                // __exit__ takes its three arguments above the top.
                check_room(v, v->depth + 1);
                v->depth = b->base - 2;
                v->chain = b->parent;
                ip += 1;
                break;
            }
            case QN_BC_END_FINALLY: {
                const verify_block_t *b = innermost(v);
                if (b == nullptr) {
                    fail("end of a block that is not there", v->pc);
                }
                if (!is_running(b, v->pc)) {
                    // Leaving a block whose handler never ran: only None.
                    if (v->depth == 0 || top_type(v, 0) != T_NONE) {
                        fail("block left without None", v->pc);
                    }
                    touch(v, 1);
                    v->depth -= 1;
                } else if (b->kind == BLOCK_EXIT) {
                    // The return or unwind that entered goes on.
                    if (v->depth != b->base + 1 || top_type(v, 0) != T_MARKER || top_type(v, 1) != T_DEST) {
                        fail("exit handler ends with its stack unbalanced", v->pc);
                    }
                    ends = true;
                } else if (b->kind == BLOCK_EXCEPT && top_type(v, 0) == T_NONE) {
                    // Leaving an except handler without a re-raise, as a
                    // POP_EXCEPT_JUMP does but without a polling point.
                    touch(v, 1);
                    v->depth -= 1;
                } else {
                    // The end of a handler: its reason is on its base.
                    if (b->kind == BLOCK_WITH || v->depth != b->base + 1 || !is_reason(top_type(v, 0))) {
                        fail("handler ends with its stack unbalanced", v->pc);
                    }
                    if (b->kind == BLOCK_EXCEPT) {
                        // An except handler re-raises: no way on.
                        if (top_type(v, 0) != T_EXC) {
                            fail("re-raise of something not an exception", v->pc);
                        }
                        ends = true;
                    }
                    v->depth = b->base;
                }
                v->chain = b->parent;
                break;
            }
            case QN_BC_GET_ITER_STACK:
                pop_obj(v, 1);
                push(v, T_ITER0);
                push(v, T_ITER1);
                push(v, T_ITER2);
                push(v, T_ITER3);
                break;
            case QN_BC_STORE_MAP:
                touch(v, 3);
                if (top_type(v, 2) != T_DICT) {
                    fail("map store into something not a dict", v->pc);
                }
                pop_obj(v, 2);
                break;
            case QN_BC_RETURN_VALUE:
                pop_obj(v, 1);
                check_return(v);
                ends = true;
                break;
            case QN_BC_RAISE_LAST:
                ends = true;
                break;
            case QN_BC_RAISE_OBJ:
                pop_obj(v, 1);
                ends = true;
                break;
            case QN_BC_RAISE_FROM:
                pop_obj(v, 2);
                ends = true;
                break;
            case QN_BC_YIELD_VALUE:
            case QN_BC_YIELD_FROM:
                if (!(v->sig.scope_flags & QN_BC_SCOPE_FLAG_GENERATOR)) {
                    fail("yield outside a generator", v->pc);
                }
                pop_obj(v, info->code == QN_BC_YIELD_VALUE ? 1 : 2);
                push(v, T_OBJ);
                break;
            default: {
                // An opcode this walk has no rule for: its operands are
                // objects and its results too, by its listed effect.
                int effect = qn_bc_stack_effect(op, arg);
                size_t pops = effect < 0 ? (size_t)-effect : 0;
                pop_obj(v, pops);
                for (int i = 0; i < effect; ++i) {
                    push(v, T_OBJ);
                }
                if (info->arg_kind == QN_BC_ARG_JUMP || info->arg_kind == QN_BC_ARG_JUMP_FWD) {
                    flow_here(v, jump_target(v, &ip, info->arg_kind == QN_BC_ARG_JUMP));
                } else {
                    ip = code + v->pc + qn_bc_instruction_length(code + v->pc);
                }
                break;
            }
        }
        if (ends) {
            return;
        }
        v->pc = (uint32_t)(ip - code);
    }
}

void qn_bc_verify_raw_code(const qn_raw_code_t *rc, const qn_bc_verify_tables_t *tables) {
    if (rc->kind != QN_CODE_BYTECODE || rc->fun_data == nullptr || rc->fun_data_len == 0) {
        fail("no code", 0);
    }
    if (rc->n_children > 0 && rc->children == nullptr) {
        fail("no child table", 0);
    }
    verifier_t ver;
    verifier_t *v = &ver;
    memset(v, 0, sizeof(*v));
    v->rc = rc;
    v->tables = tables;
    qn_bc_prelude_t prelude;
    decode_prelude(v, &prelude);
    v->marks = (uint8_t *)m_malloc(v->code_len);
    memset(v->marks, 0, v->code_len);
    scan(v);
    if (v->code_len > SIZE_MAX / sizeof(uint32_t)) {
        fail("function too long", 0);
    }
    v->entry_of = (uint32_t *)m_malloc(v->code_len * sizeof(uint32_t));
    memset(v->entry_of, 0, v->code_len * sizeof(uint32_t));
    v->entries = (entry_t *)m_malloc(v->n_entries * sizeof(entry_t));
    memset(v->entries, 0, v->n_entries * sizeof(entry_t));
    size_t n = 0;
    for (size_t i = 0; i < v->code_len; ++i) {
        if (i == 0 || (v->marks[i] & 2)) {
            if (!(v->marks[i] & 1)) {
                fail("jump into an instruction", i);
            }
            v->entries[n].offset = (uint32_t)i;
            v->entry_of[i] = (uint32_t)++n;
        }
    }
    // One row of slot types per target; the product is bounded by the
    // 16-bit state size and the code length.
    size_t row = v->stack_limit == 0 ? 1 : v->stack_limit;
    if (v->n_entries > SIZE_MAX / row) {
        fail("function too long", 0);
    }
    v->entry_types = (uint8_t *)m_malloc(v->n_entries * row);
    v->types = (uint8_t *)m_malloc(row + 1);
    v->exit_types = (uint8_t *)m_malloc(row);
    v->queue = (uint32_t *)m_malloc(v->n_entries * sizeof(uint32_t));
    size_t n_setup = 0;
    for (size_t i = 0; i < v->code_len; ++i) {
        uint8_t op = v->code[i];
        if ((v->marks[i] & 1) && (op == QN_BC_SETUP_EXCEPT || op == QN_BC_SETUP_FINALLY || op == QN_BC_SETUP_WITH)) {
            ++n_setup;
        }
    }
    // A block shape is a setup under one chain; real code has one shape per
    // setup, a few more leave room for odd but sound code.
    v->max_blocks = n_setup * 4 + 1;
    if (v->max_blocks > 0xffff) {
        fail("too many blocks", 0);
    }
    v->blocks = (verify_block_t *)m_malloc(v->max_blocks * sizeof(verify_block_t));
    memset(v->blocks, 0, sizeof(verify_block_t));
    v->n_blocks = 1;

    flow(v, 0, 0, 0, v->types);
    while (v->n_queued > 0) {
        uint32_t entry = v->queue[--v->n_queued];
        v->entries[entry].queued = false;
        walk(v, entry);
    }

    m_free(v->blocks);
    m_free(v->queue);
    m_free(v->exit_types);
    m_free(v->types);
    m_free(v->entry_types);
    m_free(v->entries);
    m_free(v->entry_of);
    m_free(v->marks);
    m_free(v->slot_is_cell);
}
