// The bytecode format and the emitter: the stored numbering, the argument
// encodings, jump forms and their convergence, the prelude and line table,
// stack-depth accounting, the constant tables and the limits of packed
// fields.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/disasm.h"
#include "py/emitbc.h"
#include "py/scope.h"
#include "tests/unit/vm_fixture.h"

namespace {

// These tests feed small hand-made instruction sequences to the emitter, or call the encoding
// helpers directly, and compare exact bytes, tracked stack depths and table indices with
// worked-out values. Most go through Harness: init builds a scope and an emitter over shared
// tables, the test may then adjust the scope, run replays a Body through the passes, and the
// readers look at the raw code the last pass left. The readers therefore need run to have
// finished. Tests that look at one instruction or at a recorded error drive the passes by hand
// instead.
class Emit : public VmTest {};

// A body is called once per pass, so it has to emit the same instructions every time. Anything it
// collects on the side must be reset at its start.
typedef std::function<void(qn_emit_t *)> Body;

// One scope taken through the emitter's passes.  Lives on the test's stack,
// where collections see the heap pointers it holds.
struct Harness {
    // Holds what is shared beyond one scope: the name and constant tables and the first place to
    // look for an error after emitting. The emitter is built over it, so it has to be initialised
    // first.
    qn_emit_common_t common;
    qn_emit_t *emit;
    scope_t *scope;
    // Counts only the emit rounds; the stack-size and code-size passes are not included.
    int emit_passes;
    // The outcome of the last emit round. Tests tell a finished program (DONE) from a jump that
    // cannot be encoded (OVERFLOW) by it.
    qn_emit_pass_result_t result;
    qn_module_context_t context;

    // Must come before run. Tests change the scope, for example num_locals, between the two calls.
    // A null name leaves simple_name as scope_new set it, which the module test uses.
    void init(scope_kind_t kind = SCOPE_FUNCTION, const char *name = "f") {
        qn_emit_common_init(&common, qstr_from_str("test.py"));
        emit = qn_emit_bc_new(&common);
        // Label numbers in the bodies have to stay below this; the largest set in use is the
        // twelve labels of the convergence test.
        qn_emit_bc_set_max_num_labels(emit, 64);
        scope = scope_new(kind, 0, QN_EMIT_OPT_NONE);
        if (name != nullptr) {
            scope->simple_name = qstr_from_str(name);
        }
        emit_passes = 0;
    }

    // Runs the stack-size, code-size and emit passes over body.
    void run(const Body &body) {
        // The order is fixed: sizing a jump needs the label positions that the stack-size pass
        // leaves behind. Neither of these passes is repeated, so their results are not kept.
        for (int pass : {QN_PASS_STACK_SIZE, QN_PASS_CODE_SIZE}) {
            qn_emit_bc_start_pass(emit, pass, scope);
            body(emit);
            qn_emit_bc_end_pass(emit);
        }
        // Shortening one jump moves later labels, which can bring another jump into short range,
        // so the emit pass runs until it no longer asks for a repeat. The cap of 50 stops a
        // program that never settles from hanging the test; result then stays REPEAT, which an
        // assertion for DONE catches.
        do {
            qn_emit_bc_start_pass(emit, QN_PASS_EMIT, scope);
            body(emit);
            result = qn_emit_bc_end_pass(emit);
            ++emit_passes;
        } while (result == QN_EMIT_PASS_REPEAT && emit_passes < 50);
        // Done after the last pass, when the names and constants used by the body have been
        // entered. The disassembler and several tests read the tables through this context.
        qn_emit_common_fill_context(&common, &context);
    }

    // Returns a copy of everything stored for the function: signature, sizes, source info and
    // code.
    std::vector<uint8_t> fun_data() const {
        const qn_raw_code_t *rc = scope->raw_code;
        return std::vector<uint8_t>(rc->fun_data, rc->fun_data + rc->fun_data_len);
    }

    // Decodes the prelude only to find where it ends, then copies the rest. Index 0 of the result
    // is bytecode offset 0, so label offsets of the emitter can be used as indices into it.
    std::vector<uint8_t> bytecode() const {
        qn_bc_prelude_t prelude;
        qn_bc_decode_prelude(scope->raw_code->fun_data, &prelude);
        const uint8_t *end = scope->raw_code->fun_data + scope->raw_code->fun_data_len;
        return std::vector<uint8_t>(prelude.bytecode, end);
    }

    // Resolves names and constants through context, so it works only after run has filled that.
    std::string disasm() {
        StringPrinter p;
        qn_disasm_raw_code(&p.print, scope->raw_code, &context.constants, false);
        return p.text;
    }
};

// Stack-neutral filler of exactly the given size (any size but 1 and 3):
// pairs of one-byte instructions, and one five-byte pair for odd sizes.
void filler(qn_emit_t *emit, size_t bytes) {
    // The constant 10000 lies above 8191, the largest value of two signed groups, so it takes an
    // opcode and three operand bytes, and POP_TOP makes five. A size of 63 becomes this one pair
    // and 29 two-byte pairs. Sizes 1 and 3 would come out one byte short.
    if (bytes % 2 == 1 && bytes >= 5) {
        qn_emit_bc_load_const_small_int(emit, 10000);
        qn_emit_bc_pop_top(emit);
        bytes -= 5;
    }
    // Each push is popped at once, so the filler raises the depth by one at its peak and leaves it
    // unchanged at the end.
    for (size_t i = 0; i + 2 <= bytes; i += 2) {
        qn_emit_bc_load_null(emit);
        qn_emit_bc_pop_top(emit);
    }
}

// Takes ints so that opcodes, operands and plain numbers can be mixed in one list. Each is cut to
// eight bits, so a value above 255 would be changed silently.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) {
        v.push_back((uint8_t)b);
    }
    return v;
}

// The numbering of the instruction set is a stored format: precompiled files
// and the interpreter depend on every value here.
TEST_F(Emit, OpcodeNumberingIsStable) {
    // Each row names the first opcode of an instruction and how many consecutive opcodes belong to
    // it. LOAD_CONST_SMALL_INT_MULTI starts at 0x70 with 64 opcodes and so ends at 0xaf, directly
    // before LOAD_FAST_MULTI.
    struct {
        const char *name;
        int code;
        int count;
        qn_bc_arg_kind_t kind;
    } table[] = {
        {"LOAD_CONST_STRING", 0x10, 1, QN_BC_ARG_QSTR},
        {"LOAD_NAME", 0x11, 1, QN_BC_ARG_QSTR},
        {"LOAD_GLOBAL", 0x12, 1, QN_BC_ARG_QSTR},
        {"LOAD_ATTR", 0x13, 1, QN_BC_ARG_QSTR},
        {"LOAD_METHOD", 0x14, 1, QN_BC_ARG_QSTR},
        {"LOAD_SUPER_METHOD", 0x15, 1, QN_BC_ARG_QSTR},
        {"STORE_NAME", 0x16, 1, QN_BC_ARG_QSTR},
        {"STORE_GLOBAL", 0x17, 1, QN_BC_ARG_QSTR},
        {"STORE_ATTR", 0x18, 1, QN_BC_ARG_QSTR},
        {"DELETE_NAME", 0x19, 1, QN_BC_ARG_QSTR},
        {"DELETE_GLOBAL", 0x1a, 1, QN_BC_ARG_QSTR},
        {"IMPORT_NAME", 0x1b, 1, QN_BC_ARG_QSTR},
        {"IMPORT_FROM", 0x1c, 1, QN_BC_ARG_QSTR},
        {"MAKE_CLOSURE", 0x20, 1, QN_BC_ARG_CHILD_CELLS},
        {"MAKE_CLOSURE_DEFARGS", 0x21, 1, QN_BC_ARG_CHILD_CELLS},
        {"LOAD_CONST_SMALL_INT", 0x22, 1, QN_BC_ARG_SINT},
        {"LOAD_CONST_OBJ", 0x23, 1, QN_BC_ARG_CONST},
        {"LOAD_FAST_N", 0x24, 1, QN_BC_ARG_UINT},
        {"LOAD_DEREF", 0x25, 1, QN_BC_ARG_UINT},
        {"STORE_FAST_N", 0x26, 1, QN_BC_ARG_UINT},
        {"STORE_DEREF", 0x27, 1, QN_BC_ARG_UINT},
        {"DELETE_FAST", 0x28, 1, QN_BC_ARG_UINT},
        {"DELETE_DEREF", 0x29, 1, QN_BC_ARG_UINT},
        {"BUILD_TUPLE", 0x2a, 1, QN_BC_ARG_UINT},
        {"BUILD_LIST", 0x2b, 1, QN_BC_ARG_UINT},
        {"BUILD_MAP", 0x2c, 1, QN_BC_ARG_UINT},
        {"BUILD_SET", 0x2d, 1, QN_BC_ARG_UINT},
        {"BUILD_SLICE", 0x2e, 1, QN_BC_ARG_UINT},
        {"STORE_COMP", 0x2f, 1, QN_BC_ARG_UINT},
        {"UNPACK_SEQUENCE", 0x30, 1, QN_BC_ARG_UINT},
        {"UNPACK_EX", 0x31, 1, QN_BC_ARG_UINT},
        {"MAKE_FUNCTION", 0x32, 1, QN_BC_ARG_CHILD},
        {"MAKE_FUNCTION_DEFARGS", 0x33, 1, QN_BC_ARG_CHILD},
        {"CALL_FUNCTION", 0x34, 1, QN_BC_ARG_UINT},
        {"CALL_FUNCTION_VAR_KW", 0x35, 1, QN_BC_ARG_UINT},
        {"CALL_METHOD", 0x36, 1, QN_BC_ARG_UINT},
        {"CALL_METHOD_VAR_KW", 0x37, 1, QN_BC_ARG_UINT},
        {"UNWIND_JUMP", 0x40, 1, QN_BC_ARG_UNWIND},
        {"JUMP", 0x42, 1, QN_BC_ARG_JUMP},
        {"POP_JUMP_IF_TRUE", 0x43, 1, QN_BC_ARG_JUMP},
        {"POP_JUMP_IF_FALSE", 0x44, 1, QN_BC_ARG_JUMP},
        {"JUMP_IF_TRUE_OR_POP", 0x45, 1, QN_BC_ARG_JUMP_FWD},
        {"JUMP_IF_FALSE_OR_POP", 0x46, 1, QN_BC_ARG_JUMP_FWD},
        {"SETUP_WITH", 0x47, 1, QN_BC_ARG_JUMP_FWD},
        {"SETUP_EXCEPT", 0x48, 1, QN_BC_ARG_JUMP_FWD},
        {"SETUP_FINALLY", 0x49, 1, QN_BC_ARG_JUMP_FWD},
        {"POP_EXCEPT_JUMP", 0x4a, 1, QN_BC_ARG_JUMP_FWD},
        {"FOR_ITER", 0x4b, 1, QN_BC_ARG_JUMP_FWD},
        {"LOAD_CONST_FALSE", 0x50, 1, QN_BC_ARG_NONE},
        {"LOAD_CONST_NONE", 0x51, 1, QN_BC_ARG_NONE},
        {"LOAD_CONST_TRUE", 0x52, 1, QN_BC_ARG_NONE},
        {"LOAD_NULL", 0x53, 1, QN_BC_ARG_NONE},
        {"LOAD_BUILD_CLASS", 0x54, 1, QN_BC_ARG_NONE},
        {"LOAD_SUBSCR", 0x55, 1, QN_BC_ARG_NONE},
        {"STORE_SUBSCR", 0x56, 1, QN_BC_ARG_NONE},
        {"DUP_TOP", 0x57, 1, QN_BC_ARG_NONE},
        {"DUP_TOP_TWO", 0x58, 1, QN_BC_ARG_NONE},
        {"POP_TOP", 0x59, 1, QN_BC_ARG_NONE},
        {"ROT_TWO", 0x5a, 1, QN_BC_ARG_NONE},
        {"ROT_THREE", 0x5b, 1, QN_BC_ARG_NONE},
        {"WITH_CLEANUP", 0x5c, 1, QN_BC_ARG_NONE},
        {"END_FINALLY", 0x5d, 1, QN_BC_ARG_NONE},
        {"GET_ITER", 0x5e, 1, QN_BC_ARG_NONE},
        {"GET_ITER_STACK", 0x5f, 1, QN_BC_ARG_NONE},
        {"STORE_MAP", 0x62, 1, QN_BC_ARG_NONE},
        {"RETURN_VALUE", 0x63, 1, QN_BC_ARG_NONE},
        {"RAISE_LAST", 0x64, 1, QN_BC_ARG_NONE},
        {"RAISE_OBJ", 0x65, 1, QN_BC_ARG_NONE},
        {"RAISE_FROM", 0x66, 1, QN_BC_ARG_NONE},
        {"YIELD_VALUE", 0x67, 1, QN_BC_ARG_NONE},
        {"YIELD_FROM", 0x68, 1, QN_BC_ARG_NONE},
        {"IMPORT_STAR", 0x69, 1, QN_BC_ARG_NONE},
        {"LOAD_CONST_SMALL_INT_MULTI", 0x70, 64, QN_BC_ARG_IN_OPCODE},
        {"LOAD_FAST_MULTI", 0xb0, 16, QN_BC_ARG_IN_OPCODE},
        {"STORE_FAST_MULTI", 0xc0, 16, QN_BC_ARG_IN_OPCODE},
        {"UNARY_OP_MULTI", 0xd0, 4, QN_BC_ARG_IN_OPCODE},
        {"BINARY_OP_MULTI", 0xd7, 35, QN_BC_ARG_IN_OPCODE},
        {"EXTEND_COMP", 0x38, 1, QN_BC_ARG_UINT},
        {"LIST_TO_TUPLE", 0x6a, 1, QN_BC_ARG_NONE},
    };
    // Marks the opcodes the table accounts for, so that the second loop can demand that the
    // remaining ones are unknown to the lookup. A new instruction without a row here fails that
    // loop.
    bool assigned[256] = {};
    for (const auto &t : table) {
        for (int i = 0; i < t.count; ++i) {
            // An opcode from the middle of a range has to find the entry of the whole range: 0xb5
            // must report LOAD_FAST_MULTI with code 0xb0, not 0xb5.
            const qn_bc_opcode_info_t *info = qn_bc_lookup((uint8_t)(t.code + i));
            ASSERT_NE(info, nullptr) << t.name;
            EXPECT_STREQ(info->name, t.name);
            EXPECT_EQ(info->code, t.code) << t.name;
            EXPECT_EQ(info->count, t.count) << t.name;
            EXPECT_EQ(info->arg_kind, t.kind) << t.name;
            assigned[t.code + i] = true;
        }
    }
    for (int op = 0; op < 256; ++op) {
        if (!assigned[op]) {
            EXPECT_EQ(qn_bc_lookup((uint8_t)op), nullptr) << "opcode " << op << " should be unassigned";
        }
    }
    // The lookups alone would not notice an extra entry hidden behind another one for the same
    // opcode; comparing the counts does.
    EXPECT_EQ(qn_bc_opcode_info_count, QN_ARRAY_SIZE(table));

    // The other numbers the stored format carries.
    EXPECT_EQ(QN_BC_SMALL_INT_MULTI_EXCESS, 0x80);
    // These kinds travel in the low two bits of the STORE_COMP argument, below the stack position,
    // so they must stay under 4.
    EXPECT_EQ(QN_BC_COMP_LIST, 0);
    EXPECT_EQ(QN_BC_COMP_DICT, 1);
    EXPECT_EQ(QN_BC_COMP_SET, 2);
    // This bit shares a byte with the number of blocks to leave, which is why that number can be
    // at most 127.
    EXPECT_EQ(QN_BC_UNWIND_FOR_ITER, 0x80);
    EXPECT_EQ(QN_SCOPE_FLAG_GENERATOR, 1);
    EXPECT_EQ(QN_SCOPE_FLAG_VARKEYWORDS, 2);
    EXPECT_EQ(QN_SCOPE_FLAG_VARARGS, 4);
    EXPECT_EQ(QN_SCOPE_FLAG_DEFKWARGS, 8);
    EXPECT_EQ(QN_SCOPE_FLAG_ASYNC, 16);
    EXPECT_EQ(QN_CODE_UNUSED, 0);
    EXPECT_EQ(QN_CODE_RESERVED, 1);
    EXPECT_EQ(QN_CODE_BYTECODE, 2);
    // Operator numbers are stored too, because the emitter adds them to the first opcode of the
    // range: ADD, 27, becomes 0xd7 + 27 = 0xf2, and unary NOT, 3, becomes 0xd0 + 3 = 0xd3.
    EXPECT_EQ(QN_BINARY_OP_EXCEPTION_MATCH, 8);
    EXPECT_EQ(QN_BINARY_OP_INPLACE_ADD, 14);
    EXPECT_EQ(QN_BINARY_OP_ADD, 27);
    EXPECT_EQ(QN_UNARY_OP_NOT, 3);
}

TEST_F(Emit, StackEffectsFollowTheirOperands) {
    struct {
        uint8_t op;
        // The decoded argument. Packed arguments hold one count in the low byte and a second above
        // it: 2 | (1 << 8) in a call means two positional arguments and one keyword pair.
        // CALL_FUNCTION then pops the function, two values and a name with its value, five words,
        // and pushes the result, which gives -4. For UNPACK_EX the same number means two targets
        // before the star and one after: one word popped, four pushed, +3.
        size_t n;
        int effect;
    } cases[] = {
        {QN_BC_BUILD_TUPLE, 3, -2},
        {QN_BC_BUILD_MAP, 7, 1},
        {QN_BC_STORE_COMP, (5 << 2) | QN_BC_COMP_DICT, -2},
        {QN_BC_STORE_COMP, (5 << 2) | QN_BC_COMP_SET, -1},
        {QN_BC_UNPACK_SEQUENCE, 3, 2},
        {QN_BC_UNPACK_EX, 2 | (1 << 8), 3},
        {QN_BC_CALL_FUNCTION, 2 | (1 << 8), -4},
        {QN_BC_CALL_FUNCTION_VAR_KW, 2 | (1 << 8), -5},
        {QN_BC_CALL_METHOD, 2 | (1 << 8), -5},
        {QN_BC_CALL_METHOD_VAR_KW, 2 | (1 << 8), -6},
        {QN_BC_MAKE_CLOSURE, 2, -1},
        {QN_BC_MAKE_CLOSURE_DEFARGS, 2, -3},
        {QN_BC_MAKE_FUNCTION_DEFARGS, 0, -1},
        {QN_BC_GET_ITER_STACK, 0, 3},
        {QN_BC_SETUP_WITH, 0, 2},
        {QN_BC_WITH_CLEANUP, 0, -2},
        {QN_BC_LOAD_SUPER_METHOD, 0, -1},
        {QN_BC_STORE_SUBSCR, 0, -3},
        {0x70, 0, 1},
        {0xf9, 0, -1},
    };
    for (const auto &c : cases) {
        // The name in the message comes from an unchecked lookup, so a case with an unassigned
        // opcode would dereference null.
        EXPECT_EQ(qn_bc_stack_effect(c.op, c.n), c.effect) << qn_bc_lookup(c.op)->name;
    }
}

// Values are split into seven-bit groups, most significant first, and every byte but the last has
// its high bit set. 300 is 2 * 128 + 44, hence 0x82 0x2c.
TEST_F(Emit, UnsignedVarints) {
    struct {
        size_t value;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7f})},
        {128, bytes({0x81, 0x00})},
        {300, bytes({0x82, 0x2c})},
        {16383, bytes({0xff, 0x7f})},
        {16384, bytes({0x81, 0x80, 0x00})},
        {0xffffffff, bytes({0x8f, 0xff, 0xff, 0xff, 0x7f})},
    };
    for (const auto &c : cases) {
        // The largest value tried, 0xffffffff, takes five bytes, so eight are enough.
        uint8_t buf[8];
        ASSERT_EQ(qn_encode_uint(buf, c.value), c.encoded.size()) << c.value;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.encoded.size()), c.encoded) << c.value;
        // The three readers have to agree on the same bytes: one moves the pointer past the value,
        // one only returns the value, and one only returns where it ends.
        const uint8_t *p = buf;
        EXPECT_EQ(qn_decode_uint(&p), c.value);
        EXPECT_EQ(p, buf + c.encoded.size());
        EXPECT_EQ(qn_decode_uint_value(buf), c.value);
        EXPECT_EQ(qn_decode_uint_skip(buf), buf + c.encoded.size());
    }
}

// Same grouping as the unsigned form, but bit 6 of the first byte is the sign. -17 fits one group
// as 0x6f, since 111 - 128 = -17. 64 has bit 6 set and would read as -64 in one byte, so it needs
// a zero group in front.
TEST_F(Emit, SignedVarints) {
    struct {
        intptr_t value;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {64, bytes({0x80, 0x40})},  // a 0x00 guard group keeps it positive
        {-17, bytes({0x6f})},
        {-65, bytes({0xff, 0x3f})},  // a 0x7f guard group keeps it negative
        {63, bytes({0x3f})},
        {-64, bytes({0x40})},
        {0, bytes({0x00})},
        {-1, bytes({0x7f})},
        {8192, bytes({0x80, 0xc0, 0x00})},
        {QN_SMALL_INT_MAX, bytes({0x83, 0xff, 0xff, 0xff, 0x7f})},
        {QN_SMALL_INT_MIN, bytes({0xfc, 0x80, 0x80, 0x80, 0x00})},
    };
    for (const auto &c : cases) {
        uint8_t buf[8];
        ASSERT_EQ(qn_encode_sint(buf, c.value), c.encoded.size()) << c.value;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.encoded.size()), c.encoded) << c.value;
        const uint8_t *p = buf;
        EXPECT_EQ(qn_decode_sint(&p), c.value);
        EXPECT_EQ(p, buf + c.encoded.size());
    }
    // A fixed seed makes the random values the same on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Shifting by 0 to 30 bits spreads the sizes; without it nearly all values would be large
        // and the short encodings would hardly be tried.
        intptr_t v = (intptr_t)(int32_t)rng() >> (rng() % 31);
        uint8_t buf[8];
        size_t n = qn_encode_sint(buf, v);
        const uint8_t *p = buf;
        ASSERT_EQ(qn_decode_sint(&p), v);
        // The decoder must consume exactly what the encoder wrote, since instructions follow each
        // other without separators.
        ASSERT_EQ((size_t)(p - buf), n);
    }
}

// Values from -16 to 47 are folded into the opcode as 0x80 + value, so 47 gives 0xaf and -16 gives
// 0x70. The neighbours 48 and -17 need opcode 0x22 and a signed operand. 64 and -65 are where that
// operand grows to two bytes.
TEST_F(Emit, SmallIntegersPickTheirForm) {
    struct {
        qn_int_t value;
        std::vector<uint8_t> code;
    } cases[] = {
        {47, bytes({0xaf})},
        {-16, bytes({0x70})},
        {0, bytes({0x80})},
        {48, bytes({0x22, 0x30})},
        {-17, bytes({0x22, 0x6f})},
        {64, bytes({0x22, 0x80, 0x40})},
        {-65, bytes({0x22, 0xff, 0x3f})},
    };
    for (const auto &c : cases) {
        Harness h;
        h.init();
        h.run([&](qn_emit_t *e) {
            qn_emit_bc_load_const_small_int(e, c.value);
            // The return takes the constant off again, so the tracked depth ends at zero.
            qn_emit_bc_return_value(e);
        });
        std::vector<uint8_t> expected = c.code;
        expected.push_back(QN_BC_RETURN_VALUE);
        EXPECT_EQ(h.bytecode(), expected) << c.value;
    }
}

// Slots 0 to 15 are added to 0xb0 for loads and 0xc0 for stores, giving 0xbf and 0xcf for slot 15.
// From slot 16 on, the slot follows the opcode as an operand. Cell access and deletion have no
// one-byte form, so even slots 2 and 3 take two bytes there.
TEST_F(Emit, LocalsUseOneByteFormsBelowSlot16) {
    Harness h;
    h.init();
    // Covers the highest slot the body uses, 19.
    h.scope->num_locals = 20;
    h.run([](qn_emit_t *e) {
        // The name argument does not show up in the expected bytes; a local is addressed by its
        // slot alone.
        qn_emit_bc_load_local(e, QN_QSTR_, 15, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_store_local(e, QN_QSTR_, 15, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_load_local(e, QN_QSTR_, 16, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_store_local(e, QN_QSTR_, 19, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_load_local(e, QN_QSTR_, 2, QN_EMIT_IDOP_LOCAL_DEREF);
        qn_emit_bc_store_local(e, QN_QSTR_, 2, QN_EMIT_IDOP_LOCAL_DEREF);
        qn_emit_bc_delete_local(e, QN_QSTR_, 3, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_delete_local(e, QN_QSTR_, 3, QN_EMIT_IDOP_LOCAL_DEREF);
        qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
        qn_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.bytecode(),
        bytes({0xbf, 0xcf, 0x24, 0x10, 0x26, 0x13, 0x25, 0x02, 0x27, 0x02, 0x28, 0x03, 0x29, 0x03, 0x51, 0x63}));
}

TEST_F(Emit, PassFunctionPrelude) {
    // A body of only `pass` needs one state slot: S is 0.
    Harness h;
    h.init();
    h.run([](qn_emit_t *e) {
        qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
        qn_emit_bc_return_value(e);
    });
    ASSERT_EQ(h.result, QN_EMIT_PASS_DONE);
    // Signature 0, sizes (n_info 1), the name's qstr index 1, then the code.
    EXPECT_EQ(h.fun_data(), bytes({0x00, 0x02, 0x01, 0x51, 0x63}));
    // The source file takes index 0 when the shared tables are initialised, which is why the
    // function's own name is index 1 in the prelude above.
    EXPECT_EQ(h.context.constants.qstr_table[0], qstr_from_str("test.py"));
    EXPECT_EQ(h.context.constants.qstr_table[1], qstr_from_str("f"));
    EXPECT_EQ(h.scope->raw_code->kind, QN_CODE_BYTECODE);
    EXPECT_EQ(h.disasm(), "f state 1 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
                          "     1    0 LOAD_CONST_NONE\n"
                          "          1 RETURN_VALUE\n");
}

// The signature stores n_state - 1 as S. The first byte holds the low positional count in bits
// 0-1, the exception depth in bit 2, S in bits 3-6 and a continuation mark in bit 7. Two states
// and one argument give (1 << 3) | 1 = 0x09; 16 states, one exception slot and three arguments
// fill all seven bits, 0x7f.
TEST_F(Emit, PreludeSignatureRoundTrips) {
    struct {
        qn_bc_prelude_sig_t sig;
        std::vector<uint8_t> encoded;  // empty: round trip only
    } cases[] = {
        {{1, 0, 0, 0, 0, 0}, bytes({0x00})},
        {{2, 0, 0, 1, 0, 0}, bytes({0x09})},
        {{16, 1, 0, 3, 0, 0}, bytes({0x7f})},
        // S = 16 needs a second byte: its bits 4-5 go there.
        {{17, 0, 0, 0, 0, 0}, bytes({0x80, 0x10})},
        {{3, 0, QN_BC_SCOPE_FLAG_GENERATOR, 0, 0, 0}, bytes({0x90, 0x40})},
        {{5, 0, QN_BC_SCOPE_FLAG_VARARGS | QN_BC_SCOPE_FLAG_VARKEYWORDS, 2, 2, 1}, {}},
        {{300, 7, 0x1f, 40, 9, 33}, {}},
        {{65535 + 300, 100, 0x15, 255, 255, 255}, {}},
    };
    for (const auto &c : cases) {
        uint8_t buf[32];
        size_t n = qn_bc_encode_prelude_sig(buf, &c.sig);
        // A null buffer only measures. The length has to match the real encoding, because callers
        // can use it to find where the size bytes begin.
        ASSERT_EQ(qn_bc_encode_prelude_sig(nullptr, &c.sig), n);
        // The larger signatures give no expected bytes, so they check only that every field
        // survives the round trip.
        if (!c.encoded.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.encoded) << c.sig.n_state;
        }
        const uint8_t *p = buf;
        qn_bc_prelude_sig_t out;
        qn_bc_decode_prelude_sig(&p, &out);
        // The sizes start right after the signature without a marker, so stopping one byte off
        // would misread the rest of the prelude.
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(out.n_state, c.sig.n_state);
        EXPECT_EQ(out.n_exc_stack, c.sig.n_exc_stack);
        EXPECT_EQ(out.scope_flags, c.sig.scope_flags);
        EXPECT_EQ(out.n_pos_args, c.sig.n_pos_args);
        EXPECT_EQ(out.n_kwonly_args, c.sig.n_kwonly_args);
        EXPECT_EQ(out.n_def_pos_args, c.sig.n_def_pos_args);
    }
}

// The first byte holds bit 0 of n_cell in bit 0 and the low six bits of n_info in bits 1-6; later
// bytes carry the higher bits in the same layout. 63 and 1 fill it as 0x7f. For n_info 64 the low
// six bits are zero, so it becomes 0x80 followed by (64 >> 6) << 1 = 0x02.
TEST_F(Emit, PreludeSizesRoundTrip) {
    struct {
        size_t n_info, n_cell;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {0, 0, bytes({0x00})},
        {1, 0, bytes({0x02})},
        {63, 1, bytes({0x7f})},
        {64, 0, bytes({0x80, 0x02})},
        {1, 2, bytes({0x82, 0x01})},
        {5000, 9, {}},
    };
    for (const auto &c : cases) {
        uint8_t buf[16];
        size_t n = qn_bc_encode_prelude_size(buf, c.n_info, c.n_cell);
        if (!c.encoded.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.encoded) << c.n_info;
        }
        const uint8_t *p = buf;
        size_t info, cell;
        qn_bc_decode_prelude_size(&p, &info, &cell);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(info, c.n_info);
        EXPECT_EQ(cell, c.n_cell);
    }
}

TEST_F(Emit, LongSourceInfoTakesTwoSizeBytes) {
    Harness h;
    h.init();
    // 70 parameters: the name and 70 parameter indices make 71 info bytes.
    for (int i = 0; i < 70; ++i) {
        bool added;
        char name[8];
        snprintf(name, sizeof(name), "p%d", i);
        id_info_t *id = scope_find_or_add_id(h.scope, qstr_from_str(name), ID_INFO_KIND_LOCAL, &added);
        // The flag and the slot are set by hand here. The parameter names end up in the source
        // info, and the slots put them in order as locals 0 to 69.
        id->flags = ID_FLAG_IS_PARAM;
        id->local_num = (uint16_t)i;
    }
    h.scope->num_pos_args = 70;
    h.scope->num_locals = 70;
    h.run([](qn_emit_t *e) {
        qn_emit_bc_load_local(e, QN_QSTR_, 69, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_return_value(e);
    });
    qn_bc_prelude_t prelude;
    const uint8_t *data = h.scope->raw_code->fun_data;
    qn_bc_decode_prelude(data, &prelude);
    EXPECT_EQ(prelude.sig.n_pos_args, 70u);
    // One state slot for each of the 70 locals and one for the single value on the stack.
    EXPECT_EQ(prelude.sig.n_state, 71u);
    // No source line is set in the body, so the line table adds nothing. 71 is above 63, the most
    // that one size byte can hold.
    EXPECT_EQ(prelude.n_info, 71u);
    // The signature, then two size bytes.
    size_t sig_len = qn_bc_encode_prelude_sig(nullptr, &prelude.sig);
    EXPECT_EQ(prelude.info - data, (ptrdiff_t)(sig_len + 2));
    EXPECT_EQ(h.bytecode(), bytes({0x24, 69, 0x63}));
    std::string text = h.disasm();
    EXPECT_NE(text.find("params p0 p1 p2"), std::string::npos) << text;
    EXPECT_NE(text.find(" p69\n"), std::string::npos) << text;
}

// A one-byte entry has up to 31 bytes in bits 0-4 and up to 3 lines in bits 5-6: 3 bytes and 2
// lines make (2 << 5) | 3 = 0x43. The two-byte form sets bit 7, keeps up to 15 bytes in the low
// four bits and has eleven bits for the lines. 5000 lines therefore split into 2047 + 2047 + 906.
TEST_F(Emit, LineTableSteps) {
    struct {
        size_t bytes, lines;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {0, 1, bytes({0x20})},
        {3, 2, bytes({0x43})},
        {31, 3, bytes({0x7f})},
        // More bytes than one entry holds: the lines go with the last part.
        {40, 2, bytes({0x1f, 0x49})},
        // Many lines in few bytes use the two-byte form.
        {5, 7, bytes({0x85, 0x07})},
        {15, 300, bytes({0x9f, 0x2c})},
        {0, 5000, bytes({0xf0, 0xff, 0xf0, 0xff, 0xb0, 0x8a})},
        // A byte step above 15 keeps the one-byte form even for many lines.
        {16, 9, bytes({0x70, 0x60, 0x60})},
    };
    for (const auto &c : cases) {
        uint8_t buf[32];
        size_t n = qn_bc_encode_line_step(buf, c.bytes, c.lines);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.encoded) << c.bytes << "," << c.lines;
        EXPECT_EQ(qn_bc_get_source_line(buf, buf + n, c.bytes), 1 + c.lines);
        // With a step of no bytes there is no earlier offset to ask about, and the unsigned
        // subtraction would wrap.
        if (c.bytes > 0) {
            EXPECT_EQ(qn_bc_get_source_line(buf, buf + n, c.bytes - 1), 1u);
        }
    }
}

// The line of every instruction decodes back from the table, over random
// statement layouts.
TEST_F(Emit, LineTableDecodesEveryInstruction) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::pair<size_t, size_t>> statements;  // (line, filler bytes)
        size_t line = 1 + rng() % 3;
        for (int i = 0; i < 30; ++i) {
            // One statement in four may jump ahead by up to 2999 lines, which needs the two-byte
            // entries; the others move by 0 to 8, so repeated lines occur as well.
            line += (rng() % 4 == 0) ? rng() % 3000 : rng() % 9;
            statements.push_back({line, 2 * (rng() % 30)});
        }
        Harness h;
        h.init();
        std::vector<size_t> offsets;
        h.run([&](qn_emit_t *e) {
            // The body runs once per pass, so without this the vector would begin with the offsets
            // of the first pass. Only those of the final pass match the code that is read back.
            offsets.clear();
            for (auto &s : statements) {
                qn_emit_bc_set_source_line(e, s.first);
                offsets.push_back(e->bytecode_offset);
                filler(e, s.second);
            }
            qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
            qn_emit_bc_return_value(e);
        });
        qn_bc_prelude_t prelude;
        qn_bc_decode_prelude(h.scope->raw_code->fun_data, &prelude);
        // The line table is the last part of the source info, so both end at the same address.
        const uint8_t *end = prelude.info + prelude.n_info;
        for (size_t i = 0; i < statements.size(); ++i) {
            for (size_t off = offsets[i]; off < offsets[i] + statements[i].second; ++off) {
                // A statement without code shares its offset with the next.
                size_t expected = statements[i].first;
                for (size_t j = i + 1; j < statements.size() && offsets[j] == offsets[i]; ++j) {
                    expected = statements[j].first;
                }
                ASSERT_EQ(qn_bc_get_source_line(prelude.line_info, end, off), expected)
                    << "round " << round << " statement " << i;
            }
        }
    }
}

// A short operand is one byte. JUMP stores offset + 64 in it, covering -64 to 63, while
// SETUP_EXCEPT only goes forward and stores 0 to 127 as it is. A set high bit marks the long form,
// with the low seven bits first and eight more after it; for JUMP the bias is then 0x4000. The
// long jump back over 63 bytes stores -66, not -65, because the instruction itself is one byte
// longer.
TEST_F(Emit, JumpFormsAtTheirLimits) {
    struct {
        const char *what;
        bool backward;
        uint8_t op;
        size_t distance;  // filler bytes jumped over
        std::vector<uint8_t> jump;
    } cases[] = {
        // Backward: label at 0, filler, then the jump; offset = -(filler + 2).
        {"back -64 is short", true, QN_BC_JUMP, 62, bytes({0x42, 0x00})},
        {"back -65 is long", true, QN_BC_JUMP, 63, bytes({0x42, 0xbe, 0x7f})},
        {"forward 63 is short", false, QN_BC_JUMP, 63, bytes({0x42, 0x7f})},
        {"forward 64 is long", false, QN_BC_JUMP, 64, bytes({0x42, 0xc0, 0x80})},
        {"unsigned 127 is short", false, QN_BC_SETUP_EXCEPT, 127, bytes({0x48, 0x7f})},
        {"unsigned 128 is long", false, QN_BC_SETUP_EXCEPT, 128, bytes({0x48, 0x80, 0x01})},
    };
    for (const auto &c : cases) {
        Harness h;
        h.init();
        h.run([&](qn_emit_t *e) {
            if (c.backward) {
                qn_emit_bc_label_assign(e, 0);
                filler(e, c.distance);
                qn_emit_bc_jump(e, 0);
            } else {
                if (c.op == QN_BC_JUMP) {
                    qn_emit_bc_jump(e, 0);
                } else {
                    qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_EXCEPT);
                }
                filler(e, c.distance);
                qn_emit_bc_label_assign(e, 0);
            }
            qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
            qn_emit_bc_return_value(e);
        });
        std::vector<uint8_t> code = h.bytecode();
        // A backward jump comes after its filler, a forward one opens the code.
        size_t at = c.backward ? c.distance : 0;
        ASSERT_GE(code.size(), at + c.jump.size()) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(code.begin() + at, code.begin() + at + c.jump.size()), c.jump) << c.what;
        // The decoded target is the label.
        const uint8_t *ip = code.data() + at + 1;
        // Decoding starts behind the opcode and leaves ip at the end of the instruction, which is
        // the point offsets count from.
        intptr_t offset = qn_bc_decode_jump(&ip, c.op == QN_BC_JUMP);
        // A negative offset wraps when it is added to the unsigned position, and the sum still
        // comes out as the right target.
        size_t target = (size_t)(ip - code.data()) + offset;
        EXPECT_EQ(target, c.backward ? 0 : c.jump.size() + c.distance) << c.what;
    }
}

// A chain of forward jumps each over the next: the outer ones fit the short
// form only once the inner ones have shrunk, which takes repeated passes.
// Every jump must then land exactly on its label.
TEST_F(Emit, JumpSizesConvergeOnTheirLabels) {
    std::mt19937 rng(3);
    for (int round = 0; round < 60; ++round) {
        // The program is kept as data because the body has to replay the same random layout on
        // every pass, and because the expected jump targets are read from it afterwards.
        struct Item {
            int kind;  // 0 filler, 1 label, 2 jump
            size_t value;
        };
        std::vector<Item> program;
        const int n_labels = 12;
        if (round == 0) {
            // The cascade: jump i skips 60 bytes and jump i+1, so it fits
            // the short form only once jump i+1 has become short.
            program.push_back({2, 0});
            program.push_back({0, 60});
            // The LOAD_NULL in front of each jump counts as well. While jump i+1 is long, jump i
            // has to cross 60 + 1 + 3 = 64 bytes, one too many; once it is short the distance is
            // 63 and fits. The last jump crosses only 60 bytes and starts the cascade.
            for (size_t i = 1; i < 6; ++i) {
                program.push_back({2, i});
                program.push_back({1, i - 1});
                program.push_back({0, 60});
            }
            program.push_back({1, 5});
        } else {
            std::vector<bool> placed(n_labels, false);
            for (int i = 0; i < 40; ++i) {
                int r = rng() % 4;
                if (r == 0) {
                    size_t l = rng() % n_labels;
                    // A label has one position, so a second draw of the same number is dropped.
                    if (!placed[l]) {
                        placed[l] = true;
                        program.push_back({1, l});
                    }
                } else if (r == 1) {
                    // The label may already be placed or may still follow, so both backward and
                    // forward jumps occur.
                    program.push_back({2, rng() % n_labels});
                } else {
                    program.push_back({0, 2 * (rng() % 40)});
                }
            }
            // Labels that were never drawn go to the end, which gives every jump a target.
            for (int l = 0; l < n_labels; ++l) {
                if (!placed[l]) {
                    program.push_back({1, (size_t)l});
                }
            }
        }
        Harness h;
        h.init();
        h.run([&](qn_emit_t *e) {
            for (const Item &item : program) {
                if (item.kind == 0) {
                    filler(e, item.value);
                } else if (item.kind == 1) {
                    qn_emit_bc_label_assign(e, item.value);
                } else {
                    // A conditional jump suppresses nothing after it.
                    qn_emit_bc_load_null(e);
                    qn_emit_bc_pop_jump_if(e, true, item.value);
                }
            }
            qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
            qn_emit_bc_return_value(e);
        });
        ASSERT_EQ(h.result, QN_EMIT_PASS_DONE) << "round " << round;
        std::vector<uint8_t> code = h.bytecode();
        if (round == 0) {
            // Each pass shortens one more jump of the chain.
            EXPECT_EQ(h.emit_passes, 6);
            // Stepping by instruction length looks only at opcodes, so an operand byte with the
            // same value cannot be taken for a jump.
            for (size_t pc = 0; pc < code.size(); pc += qn_bc_instruction_length(&code[pc])) {
                if (code[pc] == QN_BC_POP_JUMP_IF_TRUE) {
                    EXPECT_EQ(qn_bc_instruction_length(&code[pc]), 2u) << "a jump of the chain stayed long at " << pc;
                }
            }
        }
        // The jumps appear in the code in program order, so the n-th one found there belongs to
        // the n-th entry here.
        std::vector<size_t> wanted;
        for (const Item &item : program) {
            if (item.kind == 2) {
                wanted.push_back(item.value);
            }
        }
        size_t jump = 0;
        for (size_t pc = 0; pc < code.size(); pc += qn_bc_instruction_length(&code[pc])) {
            if (code[pc] != QN_BC_POP_JUMP_IF_TRUE) {
                continue;
            }
            const uint8_t *ip = &code[pc + 1];
            bool long_form = (*ip & 0x80) != 0;
            intptr_t offset = qn_bc_decode_jump(&ip, true);
            size_t target = (size_t)(ip - code.data()) + offset;
            ASSERT_LT(jump, wanted.size());
            ASSERT_EQ(target, h.emit->label_offsets[wanted[jump]]) << "round " << round << " jump " << jump;
            // A long form is used only where the short one cannot reach.
            if (long_form) {
                // A short jump would end at pc + 2, so the distance is taken from there, with the
                // target left at its final place.
                intptr_t short_offset = (intptr_t)target - (intptr_t)(pc + 2);
                EXPECT_TRUE(short_offset < -64 || short_offset > 63) << "round " << round << " jump " << jump;
            }
            ++jump;
        }
        // Checks that no jump was lost, which the loop alone would not notice if the code ended
        // early.
        EXPECT_EQ(jump, wanted.size()) << "round " << round;
    }
}

// The long form reaches back at most 0x4000 bytes. Here the jump has to cross 16394 bytes of
// filler and its own three, 16397 in all. OVERFLOW is not REPEAT, so run stops after the first
// emit round.
TEST_F(Emit, JumpBeyondFifteenBitsOverflows) {
    Harness h;
    h.init();
    h.run([](qn_emit_t *e) {
        qn_emit_bc_label_assign(e, 0);
        filler(e, 0x4000 + 10);
        qn_emit_bc_jump(e, 0);
    });
    EXPECT_EQ(h.result, QN_EMIT_PASS_OVERFLOW);
}

// Instructions dropped as unreachable after a jump still change the tracked
// depth by their effect, so the depth at the next label stays right.
TEST_F(Emit, SuppressedInstructionsKeepTheirStackEffect) {
    struct {
        const char *what;
        std::function<void(qn_emit_t *)> op;
        // The expected change in depth, counted from just after the jump that makes the code
        // unreachable.
        int effect;
    } cases[] = {
        {"pop jump", [](qn_emit_t *e) { qn_emit_bc_pop_jump_if(e, false, 1); }, -1},
        {"jump or pop", [](qn_emit_t *e) { qn_emit_bc_jump_if_or_pop(e, true, 1); }, -1},
        {"setup with", [](qn_emit_t *e) { qn_emit_bc_setup_block(e, 1, QN_EMIT_SETUP_BLOCK_WITH); }, 2},
        {"setup except", [](qn_emit_t *e) { qn_emit_bc_setup_block(e, 1, QN_EMIT_SETUP_BLOCK_EXCEPT); }, 0},
        {"for iter", [](qn_emit_t *e) { qn_emit_bc_for_iter(e, 1); }, 1},
        {"pop except jump", [](qn_emit_t *e) { qn_emit_bc_pop_except_jump(e, 1); }, 0},
    };
    for (const auto &c : cases) {
        for (int pass : {QN_PASS_STACK_SIZE, QN_PASS_CODE_SIZE}) {
            Harness h;
            h.init();
            qn_emit_bc_start_pass(h.emit, QN_PASS_STACK_SIZE, h.scope);
            // Gives the instructions something to pop, so a negative effect does not take the
            // depth below zero.
            for (int i = 0; i < 4; ++i) {
                qn_emit_bc_load_null(h.emit);
            }
            if (pass == QN_PASS_CODE_SIZE) {
                // Labels of a finished stack-size pass are needed for sizing.
                qn_emit_bc_label_assign(h.emit, 0);
                qn_emit_bc_label_assign(h.emit, 1);
                qn_emit_bc_end_pass(h.emit);
                qn_emit_bc_start_pass(h.emit, QN_PASS_CODE_SIZE, h.scope);
                for (int i = 0; i < 4; ++i) {
                    qn_emit_bc_load_null(h.emit);
                }
            }
            qn_emit_bc_jump(h.emit, 0);
            // Sampled after the jump, so the checks below see only what the instruction under test
            // changed.
            size_t offset = h.emit->bytecode_offset;
            int depth = h.emit->stack_size;
            c.op(h.emit);
            EXPECT_EQ(h.emit->stack_size, depth + c.effect) << c.what;
            EXPECT_EQ(h.emit->bytecode_offset, offset) << c.what << ": the instruction was written";
        }
    }

    // Dead code after a return that sets up a with block: its two slots must
    // count towards the depth the frame reserves.
    Harness h;
    h.init();
    h.run([](qn_emit_t *e) {
        qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
        qn_emit_bc_return_value(e);
        qn_emit_bc_load_null(e);
        qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_WITH);
        qn_emit_bc_label_assign(e, 0);
        qn_emit_bc_pop_top(e);
        qn_emit_bc_pop_top(e);
        qn_emit_bc_return_value(e);
    });
    // The dead LOAD_NULL counts one and the with block two more, so the peak is 3. The live code
    // before it reaches only 1.
    EXPECT_EQ(h.scope->stack_size, 3);
    EXPECT_EQ(h.emit->stack_size, 0);
}

TEST_F(Emit, HandlersReserveTheWordsTheInterpreterPushes) {
    // A with block's cleanup runs __exit__ with up to four words above the
    // block's base; an unwind pushes two words at the jump.
    Harness h;
    h.init();
    h.run([](qn_emit_t *e) {
        qn_emit_bc_load_null(e);
        qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_WITH);
        qn_emit_bc_pop_top(e);
        qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
        qn_emit_bc_with_cleanup(e, 0);
        qn_emit_bc_end_finally(e);
        qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
        qn_emit_bc_return_value(e);
    });
    // The running depth only reaches 3: one null, then two more from the block. The 5 is that one
    // word plus the four reserved above it for the cleanup, so it shows that the reserve enters
    // the maximum.
    EXPECT_EQ(h.scope->stack_size, 5);
    EXPECT_EQ(h.emit->stack_size, 0);

    Harness u;
    u.init();
    u.run([](qn_emit_t *e) {
        qn_emit_bc_label_assign(e, 0);
        // The flag is combined with the label number in one argument and tells the emitter that
        // the jump leaves a for loop, whose iterator words also have to go.
        qn_emit_bc_unwind_jump(e, 0 | QN_EMIT_BREAK_FROM_FOR, 2);
        // The label makes the code reachable again after the first jump.
        qn_emit_bc_label_assign(e, 1);
        qn_emit_bc_unwind_jump(e, 0 | QN_EMIT_BREAK_FROM_FOR, 0);
    });
    EXPECT_EQ(u.scope->stack_size, 2);
    // With blocks to leave: UNWIND_JUMP, offset, count with the for bit.
    // Without: four pops and a plain jump.
    EXPECT_EQ(u.bytecode(), bytes({0x40, 0x3e, 0x82, 0x59, 0x59, 0x59, 0x59, 0x42, 0x37}));
}

TEST_F(Emit, PackedFieldsThatDoNotFitAreErrors) {
    struct {
        const char *what;
        std::function<void(qn_emit_t *)> op;
        qn_rom_error_text_t error;
    } cases[] = {
        {"256 positional arguments", [](qn_emit_t *e) { qn_emit_bc_call_function(e, 256, 0, 0); },
         QN_ERROR_TEXT("too many arguments in call")},
        {"256 keyword arguments", [](qn_emit_t *e) { qn_emit_bc_call_method(e, 0, 256, 0); },
         QN_ERROR_TEXT("too many arguments in call")},
        {"256 targets before a star", [](qn_emit_t *e) { qn_emit_bc_unpack_ex(e, 256, 0); },
         QN_ERROR_TEXT("too many targets in starred assignment")},
        {"256 targets after a star", [](qn_emit_t *e) { qn_emit_bc_unpack_ex(e, 1, 256); },
         QN_ERROR_TEXT("too many targets in starred assignment")},
        {"256 cells", [](qn_emit_t *e) { qn_emit_bc_make_closure(e, e->scope, 256, 0, 0); },
         QN_ERROR_TEXT("too many variables captured by a closure")},
        {"128 blocks to leave", [](qn_emit_t *e) { qn_emit_bc_unwind_jump(e, 0, 128); },
         QN_ERROR_TEXT("too many nested blocks to leave")},
        {"a qstr above 16 bits", [](qn_emit_t *e) { qn_emit_bc_load_global(e, 0x10000, QN_EMIT_IDOP_GLOBAL_NAME); },
         QN_ERROR_TEXT("too many interned names for bytecode")},
    };
    for (const auto &c : cases) {
        // Each case gets its own tables, so an error can only come from its own instruction.
        Harness h;
        h.init();
        qn_emit_bc_start_pass(h.emit, QN_PASS_STACK_SIZE, h.scope);
        // Enough depth for the largest case, the method call, which pops 256 names with their
        // values as well as its two method words, 514 in all.
        for (int i = 0; i < 600; ++i) {
            qn_emit_bc_load_null(h.emit);
        }
        c.op(h.emit);
        EXPECT_EQ(h.common.error, c.error) << c.what;
    }
    // The largest values that fit are accepted.
    Harness h;
    h.init();
    qn_emit_bc_start_pass(h.emit, QN_PASS_STACK_SIZE, h.scope);
    // The call pops 766 words and leaves 35, then the unpacking raises the depth to 545, which
    // covers the 255 cells. With only 600 nulls the call itself would underflow.
    for (int i = 0; i < 800; ++i) {
        qn_emit_bc_load_null(h.emit);
    }
    qn_emit_bc_call_function(h.emit, 255, 255, 0);
    qn_emit_bc_unpack_ex(h.emit, 255, 255);
    qn_emit_bc_make_closure(h.emit, h.scope, 255, 0, 0);
    qn_emit_bc_unwind_jump(h.emit, 0, 127);
    qn_emit_bc_load_global(h.emit, QN_QSTR_print, QN_EMIT_IDOP_GLOBAL_NAME);
    EXPECT_EQ(h.common.error, nullptr);
}

// The body never touches the cell, so the error has to come from the way the passes handle the
// scope's own cells. Slot 256 is the first number that does not fit one byte.
TEST_F(Emit, CellSlotsAboveAByteAreErrors) {
    Harness h;
    h.init();
    bool added;
    id_info_t *id = scope_find_or_add_id(h.scope, qstr_from_str("c"), ID_INFO_KIND_CELL, &added);
    id->local_num = 256;
    h.scope->num_locals = 257;
    h.run([](qn_emit_t *e) {
        qn_emit_bc_load_const_tok(e, QN_EMIT_CONST_NONE);
        qn_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.common.error, QN_ERROR_TEXT("too many local variables for a closure"));
}

TEST_F(Emit, ConstantsAreSharedOnlyWhenStrictlyEqual) {
    qn_emit_common_t common;
    qn_emit_common_init(&common, qstr_from_str("test.py"));
    qn_obj_t long_a = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"a long text constant", 20);
    // A second object with the same text, so sharing it with the first needs a comparison of
    // contents and not only of identity.
    qn_obj_t long_b = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"a long text constant", 20);
    qn_obj_t bytes_a = qn_obj_new_bytes((const uint8_t *)"a long text constant", 20);
    qn_obj_t one_two[] = {qn_obj_new_small_int(1), qn_obj_new_small_int(2)};
    // 2.0 equals 2 in an ordinary comparison. Sharing this tuple with the integer one would change
    // the type of an item, so it must get its own index. 0.0 and -0.0 are kept apart below for the
    // same kind of reason.
    qn_obj_t one_two_float[] = {qn_obj_new_small_int(1), qn_obj_new_float(2.0f)};
    qn_obj_t tuple_a = qn_obj_new_tuple(2, one_two);
    qn_obj_t tuple_b = qn_obj_new_tuple(2, one_two);
    qn_obj_t tuple_f = qn_obj_new_tuple(2, one_two_float);
    // The order of the cases matters: a new constant gets the next free index, and a repeated one
    // must return the index of its first use.
    struct {
        const char *what;
        qn_obj_t obj;
        size_t index;
    } cases[] = {
        {"first float", qn_obj_new_float(0.0f), 0},
        {"negative zero is its own constant", qn_obj_new_float(-0.0f), 1},
        {"the same float again", qn_obj_new_float(0.0f), 0},
        {"ellipsis", qn_const_ellipsis, 2},
        {"long text", long_a, 3},
        {"equal long text", long_b, 3},
        {"bytes with the same content", bytes_a, 4},
        {"tuple", tuple_a, 5},
        {"equal tuple", tuple_b, 5},
        {"tuple with a float item", tuple_f, 6},
        {"ellipsis again", qn_const_ellipsis, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_emit_common_use_const_obj(&common, c.obj), c.index) << c.what;
    }

    // Names are numbered in order of first use after the source file.
    EXPECT_EQ(qn_emit_common_use_qstr(&common, QN_QSTR_print), 1u);
    EXPECT_EQ(qn_emit_common_use_qstr(&common, QN_QSTR_len), 2u);
    EXPECT_EQ(qn_emit_common_use_qstr(&common, QN_QSTR_print), 1u);
    qn_module_context_t context;
    qn_emit_common_fill_context(&common, &context);
    EXPECT_EQ(context.constants.qstr_table[0], qstr_from_str("test.py"));
    EXPECT_EQ(context.constants.qstr_table[1], (qstr)QN_QSTR_print);
    EXPECT_EQ(context.constants.qstr_table[2], (qstr)QN_QSTR_len);
    // The first of the two equal strings stays in the table; the later one only receives its
    // index.
    EXPECT_EQ(context.constants.obj_table[3], long_a);
    EXPECT_EQ(context.constants.obj_table[6], tuple_f);
}

TEST_F(Emit, ChildTableFollowsMakeInstructions) {
    Harness h;
    h.init(SCOPE_MODULE, nullptr);
    scope_t *first = scope_new(SCOPE_FUNCTION, 0, QN_EMIT_OPT_NONE);
    scope_t *second = scope_new(SCOPE_LAMBDA, 0, QN_EMIT_OPT_NONE);
    // Children are numbered as the make instructions meet them, so the closure refers to child 1.
    // Its default argument selects the DEFARGS form, and the operand is followed by a byte with
    // the number of cells. The three nulls stand for the two default slots and the one cell.
    h.run([&](qn_emit_t *e) {
        qn_emit_bc_make_function(e, first, 0, 0);
        qn_emit_bc_load_null(e);
        qn_emit_bc_load_null(e);
        qn_emit_bc_load_null(e);
        qn_emit_bc_make_closure(e, second, 1, 1, 0);
        qn_emit_bc_pop_top(e);
        qn_emit_bc_return_value(e);
    });
    const qn_raw_code_t *rc = h.scope->raw_code;
    ASSERT_EQ(rc->n_children, 2u);
    // The child scopes are not run themselves; only the link from the parent's table to their raw
    // code is compared.
    EXPECT_EQ(rc->children[0], first->raw_code);
    EXPECT_EQ(rc->children[1], second->raw_code);
    EXPECT_EQ(h.bytecode(), bytes({0x32, 0x00, 0x53, 0x53, 0x53, 0x21, 0x01, 0x01, 0x59, 0x63}));
    // The first function is still on the stack when the three nulls are pushed, which makes four.
    EXPECT_EQ(h.scope->stack_size, 4);
}

// The two negated operators have no opcode of their own: each becomes the positive test, 0xdd or
// 0xde, followed by unary NOT, 0xd3. POWER maps directly to the last opcode of the binary range,
// 0xd7 + 34 = 0xf9.
TEST_F(Emit, OperatorsMapOntoMultiOpcodes) {
    Harness h;
    h.init();
    h.run([](qn_emit_t *e) {
        qn_emit_bc_load_null(e);
        qn_emit_bc_load_null(e);
        qn_emit_bc_binary_op(e, QN_BINARY_OP_NOT_IN);
        qn_emit_bc_load_null(e);
        qn_emit_bc_binary_op(e, QN_BINARY_OP_IS_NOT);
        qn_emit_bc_load_null(e);
        qn_emit_bc_binary_op(e, QN_BINARY_OP_POWER);
        qn_emit_bc_unary_op(e, QN_UNARY_OP_NEGATIVE);
        qn_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.bytecode(), bytes({0x53, 0x53, 0xdd, 0xd3, 0x53, 0xde, 0xd3, 0x53, 0xf9, 0xd1, 0x63}));
}

}  // namespace
