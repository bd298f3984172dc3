// The bytecode: opcodes, argument encodings and the code prelude.
//
// A compiled function's data is one block: the prelude (signature, sizes,
// source info with the line-number table, cell list) followed by the
// instructions.  Everything here is a stored format: precompiled files and
// the interpreter loop read exactly these bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"

// How an instruction's argument follows its opcode byte.
enum qn_bc_arg_kind_t : uint8_t {
    QN_BC_ARG_NONE,       // nothing
    QN_BC_ARG_QSTR,       // uint: index into the module's qstr table
    QN_BC_ARG_UINT,       // uint: a count or a local slot number
    QN_BC_ARG_SINT,       // signed varint: a small integer
    QN_BC_ARG_CONST,      // uint: index into the module's constant table
    QN_BC_ARG_CHILD,      // uint: index into the function's child table
    QN_BC_ARG_CHILD_CELLS, // uint child index, then one raw byte: number of cells
    QN_BC_ARG_JUMP,       // signed jump offset, 1 or 2 bytes
    QN_BC_ARG_JUMP_FWD,   // unsigned jump offset, 1 or 2 bytes
    QN_BC_ARG_UNWIND,     // signed jump offset, then one raw byte: blocks to leave, bit 7 drops an iterator
    QN_BC_ARG_IN_OPCODE,  // the operand is the opcode minus the first opcode of the range
};

// The instruction set, one line per opcode or opcode range:
//   X(name, first opcode, number of opcodes, argument kind, stack effect)
// The stack effect is an expression in n, the instruction's count operand
// (the uint argument, or the raw cell-count byte of the closure forms).
// For jumps it is the effect on the path that falls through.
#define QN_BC_FOR_EACH_OPCODE(X) \
    X(LOAD_CONST_STRING, 0x10, 1, QSTR, 1)            /* qstr: push the string */ \
    X(LOAD_NAME, 0x11, 1, QSTR, 1)                    /* qstr: push locals, then globals, then builtins lookup */ \
    X(LOAD_GLOBAL, 0x12, 1, QSTR, 1)                  /* qstr: push globals, then builtins lookup */ \
    X(LOAD_ATTR, 0x13, 1, QSTR, 0)                    /* qstr: replace the object by its attribute */ \
    X(LOAD_METHOD, 0x14, 1, QSTR, 1)                  /* qstr: replace the object by method and self (or function and null) */ \
    X(LOAD_SUPER_METHOD, 0x15, 1, QSTR, -1)           /* qstr: super, class and self become method and self */ \
    X(STORE_NAME, 0x16, 1, QSTR, -1)                  /* qstr: pop into the locals */ \
    X(STORE_GLOBAL, 0x17, 1, QSTR, -1)                /* qstr: pop into the globals */ \
    X(STORE_ATTR, 0x18, 1, QSTR, -2)                  /* qstr: pop object, then value; set the attribute */ \
    X(DELETE_NAME, 0x19, 1, QSTR, 0)                  /* qstr: delete from the locals */ \
    X(DELETE_GLOBAL, 0x1a, 1, QSTR, 0)                /* qstr: delete from the globals */ \
    X(IMPORT_NAME, 0x1b, 1, QSTR, -1)                 /* qstr: module name; level and fromlist become the module */ \
    X(IMPORT_FROM, 0x1c, 1, QSTR, 1)                  /* qstr: push the name from the module on top */ \
    X(MAKE_CLOSURE, 0x20, 1, CHILD_CELLS, 1 - (int)(n)) /* child, byte n: n cells become a closure */ \
    X(MAKE_CLOSURE_DEFARGS, 0x21, 1, CHILD_CELLS, -1 - (int)(n)) /* child, byte n: two defaults and n cells become a closure */ \
    X(LOAD_CONST_SMALL_INT, 0x22, 1, SINT, 1)         /* sint: push the integer */ \
    X(LOAD_CONST_OBJ, 0x23, 1, CONST, 1)              /* const: push the constant object */ \
    X(LOAD_FAST_N, 0x24, 1, UINT, 1)                  /* local: push the local */ \
    X(LOAD_DEREF, 0x25, 1, UINT, 1)                   /* local: push the contents of the cell */ \
    X(STORE_FAST_N, 0x26, 1, UINT, -1)                /* local: pop into the local */ \
    X(STORE_DEREF, 0x27, 1, UINT, -1)                 /* local: pop into the cell */ \
    X(DELETE_FAST, 0x28, 1, UINT, 0)                  /* local: clear the local */ \
    X(DELETE_DEREF, 0x29, 1, UINT, 0)                 /* local: empty the cell */ \
    X(BUILD_TUPLE, 0x2a, 1, UINT, 1 - (int)(n))       /* n: n items become a tuple */ \
    X(BUILD_LIST, 0x2b, 1, UINT, 1 - (int)(n))        /* n: n items become a list */ \
    X(BUILD_MAP, 0x2c, 1, UINT, 1)                    /* size hint: push an empty dict */ \
    X(BUILD_SET, 0x2d, 1, UINT, 1 - (int)(n))         /* n: n items become a set */ \
    X(BUILD_SLICE, 0x2e, 1, UINT, 1 - (int)(n))       /* 2 or 3: start, stop (and step) become a slice */ \
    X(STORE_COMP, 0x2f, 1, UINT, ((n) & 3) == 1 ? -2 : -1) /* distance << 2 | kind: add to the collection below */ \
    X(UNPACK_SEQUENCE, 0x30, 1, UINT, (int)(n) - 1)   /* n: a sequence becomes n items */ \
    X(UNPACK_EX, 0x31, 1, UINT, (int)((n) & 0xff) + (int)((n) >> 8)) /* left | right << 8: unpack around a list */ \
    X(MAKE_FUNCTION, 0x32, 1, CHILD, 1)               /* child: push a new function */ \
    X(MAKE_FUNCTION_DEFARGS, 0x33, 1, CHILD, -1)      /* child: two defaults become a function */ \
    X(CALL_FUNCTION, 0x34, 1, UINT, -(int)(((n) & 0xff) + 2 * (((n) >> 8) & 0xff))) /* pos | kw << 8 */ \
    X(CALL_FUNCTION_VAR_KW, 0x35, 1, UINT, -(int)(((n) & 0xff) + 2 * (((n) >> 8) & 0xff) + 1)) /* pos | kw << 8, star bitmap on top */ \
    X(CALL_METHOD, 0x36, 1, UINT, -(int)(((n) & 0xff) + 2 * (((n) >> 8) & 0xff) + 1)) /* pos | kw << 8, method and self below */ \
    X(CALL_METHOD_VAR_KW, 0x37, 1, UINT, -(int)(((n) & 0xff) + 2 * (((n) >> 8) & 0xff) + 2)) /* pos | kw << 8, star bitmap on top */ \
    X(UNWIND_JUMP, 0x40, 1, UNWIND, 0)                /* jump, byte: leave blocks, then jump */ \
    X(JUMP, 0x42, 1, JUMP, 0)                         /* jump: always */ \
    X(POP_JUMP_IF_TRUE, 0x43, 1, JUMP, -1)            /* jump: pop, jump when true */ \
    X(POP_JUMP_IF_FALSE, 0x44, 1, JUMP, -1)           /* jump: pop, jump when false */ \
    X(JUMP_IF_TRUE_OR_POP, 0x45, 1, JUMP_FWD, -1)     /* forward jump: keep and jump when true, else pop */ \
    X(JUMP_IF_FALSE_OR_POP, 0x46, 1, JUMP_FWD, -1)    /* forward jump: keep and jump when false, else pop */ \
    X(SETUP_WITH, 0x47, 1, JUMP_FWD, 2)               /* handler: manager becomes __exit__ slots and __enter__'s result */ \
    X(SETUP_EXCEPT, 0x48, 1, JUMP_FWD, 0)             /* handler: push an exception block */ \
    X(SETUP_FINALLY, 0x49, 1, JUMP_FWD, 0)            /* handler: push a finally block */ \
    X(POP_EXCEPT_JUMP, 0x4a, 1, JUMP_FWD, 0)          /* forward jump: pop an exception block and jump */ \
    X(FOR_ITER, 0x4b, 1, JUMP_FWD, 1)                 /* loop exit: push the next item, or drop the iterator and jump */ \
    X(LOAD_CONST_FALSE, 0x50, 1, NONE, 1)             /* push False */ \
    X(LOAD_CONST_NONE, 0x51, 1, NONE, 1)              /* push None */ \
    X(LOAD_CONST_TRUE, 0x52, 1, NONE, 1)              /* push True */ \
    X(LOAD_NULL, 0x53, 1, NONE, 1)                    /* push null */ \
    X(LOAD_BUILD_CLASS, 0x54, 1, NONE, 1)             /* push the class builder */ \
    X(LOAD_SUBSCR, 0x55, 1, NONE, -1)                 /* object, index become the item */ \
    X(STORE_SUBSCR, 0x56, 1, NONE, -3)                /* value, object, index: store the item */ \
    X(DUP_TOP, 0x57, 1, NONE, 1)                      /* push the top again */ \
    X(DUP_TOP_TWO, 0x58, 1, NONE, 2)                  /* push the top two again */ \
    X(POP_TOP, 0x59, 1, NONE, -1)                     /* drop the top */ \
    X(ROT_TWO, 0x5a, 1, NONE, 0)                      /* swap the top two */ \
    X(ROT_THREE, 0x5b, 1, NONE, 0)                    /* move the top below the next two */ \
    X(WITH_CLEANUP, 0x5c, 1, NONE, -2)                /* call __exit__ for the reason on top */ \
    X(END_FINALLY, 0x5d, 1, NONE, -1)                 /* pop a block; continue, resume an unwind or re-raise */ \
    X(GET_ITER, 0x5e, 1, NONE, 0)                     /* replace the object by its iterator */ \
    X(GET_ITER_STACK, 0x5f, 1, NONE, 3)               /* replace the object by a 4-slot iterator buffer */ \
    X(STORE_MAP, 0x62, 1, NONE, -2)                   /* dict, value, key: store and pop key and value */ \
    X(RETURN_VALUE, 0x63, 1, NONE, -1)                /* return the top */ \
    X(RAISE_LAST, 0x64, 1, NONE, 0)                   /* re-raise the exception being handled */ \
    X(RAISE_OBJ, 0x65, 1, NONE, -1)                   /* raise the top */ \
    X(RAISE_FROM, 0x66, 1, NONE, -2)                  /* raise the second with the top as its cause */ \
    X(YIELD_VALUE, 0x67, 1, NONE, 0)                  /* yield the top; the sent value replaces it */ \
    X(YIELD_FROM, 0x68, 1, NONE, -1)                  /* delegate to the iterator below the value to send */ \
    X(IMPORT_STAR, 0x69, 1, NONE, -1)                 /* pop the module, copy its public names */ \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, IN_OPCODE, 1) /* push opcode - 0x80 (-16..47) */ \
    X(LOAD_FAST_MULTI, 0xb0, 16, IN_OPCODE, 1)        /* push local opcode - 0xb0 */ \
    X(STORE_FAST_MULTI, 0xc0, 16, IN_OPCODE, -1)      /* pop into local opcode - 0xc0 */ \
    X(UNARY_OP_MULTI, 0xd0, 4, IN_OPCODE, 0)          /* unary operator opcode - 0xd0 */ \
    X(BINARY_OP_MULTI, 0xd7, 35, IN_OPCODE, -1)       /* two-operand operator opcode - 0xd7 */ \
    X(EXTEND_COMP, 0x38, 1, UINT, -1)                 /* distance << 2 | kind: add the items of the top to the collection below */ \
    X(LIST_TO_TUPLE, 0x6a, 1, NONE, 0)                /* replace the list on top by a tuple of its items */

enum qn_bc_opcode_t : uint8_t {
#define QN_BC_ENUM_(name, code, count, kind, effect) QN_BC_##name = (code),
    QN_BC_FOR_EACH_OPCODE(QN_BC_ENUM_)
#undef QN_BC_ENUM_
};

// The value a multi opcode adds to its operand, and the operand ranges.
#define QN_BC_SMALL_INT_MULTI_EXCESS (0x80)
#define QN_BC_SMALL_INT_MULTI_MIN (-16)
#define QN_BC_SMALL_INT_MULTI_MAX (47)
#define QN_BC_FAST_MULTI_COUNT (16)

// Operand kinds by opcode group: the high nibble tells the interpreter and
// the loader how long an instruction is without a table.
constexpr bool qn_bc_kind_fits_nibble(unsigned code, unsigned count, qn_bc_arg_kind_t kind) {
    unsigned nibble = code >> 4;
    switch (kind) {
        case QN_BC_ARG_QSTR:
            return nibble == 1;
        case QN_BC_ARG_UINT:
        case QN_BC_ARG_SINT:
        case QN_BC_ARG_CONST:
        case QN_BC_ARG_CHILD:
        case QN_BC_ARG_CHILD_CELLS:
            return nibble == 2 || nibble == 3;
        case QN_BC_ARG_JUMP:
        case QN_BC_ARG_JUMP_FWD:
        case QN_BC_ARG_UNWIND:
            return nibble == 4;
        case QN_BC_ARG_NONE:
            return nibble == 5 || nibble == 6;
        case QN_BC_ARG_IN_OPCODE:
            return code >= 0x70 && code + count <= 0x100;
    }
    return false;
}
#define QN_BC_CHECK_NIBBLE_(name, code, count, kind, effect) \
    static_assert(qn_bc_kind_fits_nibble(code, count, QN_BC_ARG_##kind), #name " is in the wrong opcode group");
QN_BC_FOR_EACH_OPCODE(QN_BC_CHECK_NIBBLE_)
#undef QN_BC_CHECK_NIBBLE_

// Anchors of the stored numbering; the unit tests pin every value.
static_assert(QN_BC_LOAD_CONST_STRING == 0x10 && QN_BC_IMPORT_FROM == 0x1c);
static_assert(QN_BC_MAKE_CLOSURE == 0x20 && QN_BC_CALL_METHOD_VAR_KW == 0x37);
static_assert(QN_BC_UNWIND_JUMP == 0x40 && QN_BC_JUMP == 0x42 && QN_BC_FOR_ITER == 0x4b);
static_assert(QN_BC_LOAD_CONST_FALSE == 0x50 && QN_BC_GET_ITER_STACK == 0x5f);
static_assert(QN_BC_STORE_MAP == 0x62 && QN_BC_IMPORT_STAR == 0x69);
static_assert(QN_BC_LOAD_CONST_SMALL_INT_MULTI == 0x70 && QN_BC_LOAD_FAST_MULTI == 0xb0);
static_assert(QN_BC_STORE_FAST_MULTI == 0xc0 && QN_BC_UNARY_OP_MULTI == 0xd0 && QN_BC_BINARY_OP_MULTI == 0xd7);
static_assert(QN_BC_EXTEND_COMP == 0x38 && QN_BC_LIST_TO_TUPLE == 0x6a);
static_assert(QN_BC_BINARY_OP_MULTI + 34 == 0xf9, "two-operand operators 0..34 end at 0xf9");

// Description of one opcode or opcode range, for the disassembler, the
// emitter's stack accounting and the interpreter's dispatch table.
struct qn_bc_opcode_info_t {
    const char *name;
    uint8_t code;
    uint8_t count;
    qn_bc_arg_kind_t arg_kind;
};

extern const qn_bc_opcode_info_t qn_bc_opcode_info[];
extern const size_t qn_bc_opcode_info_count;

// The description of an opcode byte, or null when the byte is unassigned.
const qn_bc_opcode_info_t *qn_bc_lookup(uint8_t opcode);

// The change in stack depth of an instruction whose count operand is n.
int qn_bc_stack_effect(uint8_t opcode, size_t n);

// The argument of STORE_COMP and EXTEND_COMP: the collection kind and its
// distance below the top of the stack.
enum {
    QN_BC_COMP_LIST = 0,
    QN_BC_COMP_DICT = 1,
    QN_BC_COMP_SET = 2,
};

// Bit 7 of UNWIND_JUMP's count byte: the target is the exit of a for loop,
// whose four iterator slots are dropped too.
#define QN_BC_UNWIND_FOR_ITER (0x80)
// The most exception blocks one unwind jump can leave.
#define QN_BC_UNWIND_MAX_BLOCKS (0x7f)

// Jump offsets: signed ones in one byte cover -64..63; two bytes cover 15
// bits either way.
#define QN_BC_JUMP_SHORT_EXCESS (0x40)
#define QN_BC_JUMP_LONG_EXCESS (0x4000)
#define QN_BC_JUMP_LONG_LIMIT (0x8000)

// Unsigned variable-length integers: 7 bits a byte, most significant first,
// bit 7 set on every byte but the last.
size_t qn_encode_uint(uint8_t *dest, size_t value);
static inline size_t qn_decode_uint(const uint8_t **ptr) {
    size_t value = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        value = (value << 7) | (b & 0x7f);
    } while (b & 0x80);
    return value;
}
size_t qn_decode_uint_value(const uint8_t *ptr);
const uint8_t *qn_decode_uint_skip(const uint8_t *ptr);

// Signed variable-length integers: the same groups of the two's-complement
// value, the first group sign-extended from its bit 6.  dest may be null to
// only count the bytes.
size_t qn_encode_sint(uint8_t *dest, intptr_t value);
static inline intptr_t qn_decode_sint(const uint8_t **ptr) {
    uint8_t b = **ptr;
    uintptr_t value = (b & 0x40) ? ~(uintptr_t)0 : 0;
    do {
        b = *(*ptr)++;
        value = (value << 7) | (b & 0x7f);
    } while (b & 0x80);
    return (intptr_t)value;
}

// Jump offsets.  An offset counts from the byte after the offset field (for
// UNWIND_JUMP that is its count byte).  The encoders write 1 or 2 bytes
// (dest may be null) and return the count; the decoder advances *ptr past
// the offset.
size_t qn_bc_encode_jump(uint8_t *dest, bool is_signed, intptr_t offset, bool long_form);
static inline intptr_t qn_bc_decode_jump(const uint8_t **ptr, bool is_signed) {
    uint8_t b0 = *(*ptr)++;
    if (!(b0 & 0x80)) {
        return is_signed ? (intptr_t)b0 - QN_BC_JUMP_SHORT_EXCESS : (intptr_t)b0;
    }
    intptr_t value = (b0 & 0x7f) | ((intptr_t)*(*ptr)++ << 7);
    return is_signed ? value - QN_BC_JUMP_LONG_EXCESS : value;
}

// The prelude's first part: frame and argument shape.
struct qn_bc_prelude_sig_t {
    size_t n_state;       // state slots: locals plus value stack, at least 1
    size_t n_exc_stack;   // nesting of exception blocks
    size_t scope_flags;   // generator, **kwargs, *args, keyword-only defaults, async
    size_t n_pos_args;    // positional parameters, passed-in cells first
    size_t n_kwonly_args; // keyword-only parameters
    size_t n_def_pos_args; // positional defaults
};

// The scope-flag bits the signature carries.
#define QN_BC_SCOPE_FLAG_GENERATOR (0x01)
#define QN_BC_SCOPE_FLAG_VARKEYWORDS (0x02)
#define QN_BC_SCOPE_FLAG_VARARGS (0x04)
#define QN_BC_SCOPE_FLAG_DEFKWARGS (0x08)
#define QN_BC_SCOPE_FLAG_ASYNC (0x10)
#define QN_BC_SCOPE_FLAG_ALL_SIG (0x1f)

size_t qn_bc_encode_prelude_sig(uint8_t *dest, const qn_bc_prelude_sig_t *sig);
// ORs bits into a field, ignoring bits beyond the field's width (a malformed
// prelude must not shift past the word).
static inline void qn_bc_or_bits(size_t *field, size_t bits, unsigned shift) {
    if (shift < sizeof(size_t) * 8) {
        *field |= bits << shift;
    }
}

static inline void qn_bc_decode_prelude_sig(const uint8_t **ptr, qn_bc_prelude_sig_t *sig) {
    uint8_t z = *(*ptr)++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t F = 0;
    size_t A = z & 3;
    size_t K = 0;
    size_t D = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *(*ptr)++;
        qn_bc_or_bits(&F, (z >> 6) & 1, n);
        qn_bc_or_bits(&S, (z >> 4) & 3, 4 + 2 * n);
        qn_bc_or_bits(&K, (z >> 3) & 1, n);
        qn_bc_or_bits(&A, (z >> 2) & 1, 2 + n);
        qn_bc_or_bits(&E, (z >> 1) & 1, 1 + n);
        qn_bc_or_bits(&D, z & 1, n);
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
}

// The prelude's second part: the lengths of the source info and of the cell
// list.
size_t qn_bc_encode_prelude_size(uint8_t *dest, size_t n_info, size_t n_cell);
static inline void qn_bc_decode_prelude_size(const uint8_t **ptr, size_t *n_info, size_t *n_cell) {
    size_t info = 0;
    size_t cell = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *(*ptr)++;
        qn_bc_or_bits(&info, (z >> 1) & 0x3f, 6 * n);
        qn_bc_or_bits(&cell, z & 1, n);
        ++n;
    } while (z & 0x80);
    *n_info = info;
    *n_cell = cell;
}

// One step of the line-number table: advance bytes of bytecode and lines of
// source.  Writes as many entries as the step needs (dest may be null).
size_t qn_bc_encode_line_step(uint8_t *dest, size_t bytes, size_t lines);

// The source line of the instruction at bc_offset, from the table between
// line_info and line_info_end.
size_t qn_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_end, size_t bc_offset);

// A decoded prelude: its fields and where each section starts.
struct qn_bc_prelude_t {
    qn_bc_prelude_sig_t sig;
    size_t n_info;
    size_t n_cell;
    const uint8_t *info;       // simple name index, parameter names, line table
    const uint8_t *line_info;  // the line-number table
    const uint8_t *cells;      // one local number per cell
    const uint8_t *bytecode;   // the first instruction
};

void qn_bc_decode_prelude(const uint8_t *fun_data, qn_bc_prelude_t *prelude);

// The length in bytes of the instruction at ip.
size_t qn_bc_instruction_length(const uint8_t *ip);
