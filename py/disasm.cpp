// The bytecode disassembler.
#include "py/disasm.h"

// Indexed directly by operator number, so the entries must stay in the order of the operator
// enumeration.
static const char *const binary_op_names[] = {
    "<", ">", "==", "<=", ">=", "!=", "in", "is", "exc_match",
    "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%", "**",
};
// This catches a missing or extra name, but two swapped names would still pass.
static_assert(QN_ARRAY_SIZE(binary_op_names) == QN_BINARY_OP_POWER + 1);

static const char *const unary_op_names[] = {"+", "-", "~", "not"};
static_assert(QN_ARRAY_SIZE(unary_op_names) == QN_UNARY_OP_NOT + 1);

// Unlike the direct table lookups below, this accepts any number and answers "?" for one outside
// the table.
const char *qn_disasm_binary_op_name(unsigned op) {
    return op < QN_ARRAY_SIZE(binary_op_names) ? binary_op_names[op] : "?";
}

// Without a qstr table the raw index is printed after a #, so code can be listed on its own. With
// repr the string is printed as a quoted literal, which keeps a string constant distinct from a
// name.
static void print_qstr_arg(const qn_print_t *print, size_t index, const qn_module_constants_t *constants, bool repr) {
    if (constants == nullptr || constants->qstr_table == nullptr) {
        qn_printf(print, " #%u", (unsigned)index);
        return;
    }
    qstr qst = constants->qstr_table[index];
    if (repr) {
        qn_printf(print, " ");
        qn_obj_print_helper(print, qn_obj_new_qstr(qst), PRINT_REPR);
    } else {
        qn_printf(print, " %q", qst);
    }
}

// Prints one instruction without a newline and returns its size in bytes, which the caller adds to
// reach the next one. Every operand must therefore be decoded, even where only its size matters.
// offset is the instruction's position from the start of the bytecode and serves only to turn
// relative jumps into absolute targets.
size_t qn_disasm_instruction(const qn_print_t *print, const uint8_t *ip, size_t offset,
                             const qn_module_constants_t *constants) {
    const uint8_t *start = ip;
    uint8_t op = *ip++;
    const qn_bc_opcode_info_t *info = qn_bc_lookup(op);
    if (info == nullptr) {
        qn_printf(print, "unassigned 0x%02x", op);
        // The length of an unknown opcode can't be known, so one byte is skipped and the listing
        // goes on.
        return 1;
    }
    qn_printf(print, "%s", info->name);
    switch (info->arg_kind) {
        case QN_BC_ARG_NONE:
            break;
        case QN_BC_ARG_QSTR:
            print_qstr_arg(print, qn_decode_uint(&ip), constants, op == QN_BC_LOAD_CONST_STRING);
            break;
        case QN_BC_ARG_UINT: {
            size_t arg = qn_decode_uint(&ip);
            // The low two bits select the kind and the rest is a number: 9 prints as "dict 2".
            if (op == QN_BC_STORE_COMP || op == QN_BC_EXTEND_COMP) {
                static const char *const kinds[] = {"list", "dict", "set", "?"};
                qn_printf(print, " %s %u", kinds[arg & 3], (unsigned)(arg >> 2));
            } else if (op == QN_BC_UNPACK_EX || (op >= QN_BC_CALL_FUNCTION && op <= QN_BC_CALL_METHOD_VAR_KW)) {
                // Two counts share one operand, the first in the low byte: 0x0102 prints as "2 1".
                qn_printf(print, " %u %u", (unsigned)(arg & 0xff), (unsigned)(arg >> 8));
            } else {
                qn_printf(print, " %u", (unsigned)arg);
            }
            break;
        }
        case QN_BC_ARG_SINT:
            qn_printf(print, " %d", (int)qn_decode_sint(&ip));
            break;
        case QN_BC_ARG_CONST: {
            size_t index = qn_decode_uint(&ip);
            if (constants == nullptr || constants->obj_table == nullptr) {
                qn_printf(print, " #%u", (unsigned)index);
            } else {
                qn_printf(print, " ");
                qn_obj_print_helper(print, constants->obj_table[index], PRINT_REPR);
            }
            break;
        }
        case QN_BC_ARG_CHILD:
            qn_printf(print, " child %u", (unsigned)qn_decode_uint(&ip));
            break;
        case QN_BC_ARG_CHILD_CELLS: {
            size_t child = qn_decode_uint(&ip);
            // The cell count is one plain byte after the variable-length child index, so it is not
            // read with qn_decode_uint.
            qn_printf(print, " child %u cells %u", (unsigned)child, (unsigned)*ip++);
            break;
        }
        case QN_BC_ARG_JUMP:
        case QN_BC_ARG_JUMP_FWD:
        case QN_BC_ARG_UNWIND: {
            // Only the forward-only form is decoded as unsigned; the other two may jump backwards.
            intptr_t jump = qn_bc_decode_jump(&ip, info->arg_kind != QN_BC_ARG_JUMP_FWD);
            // Jumps count from the end of the jump operand. At offset 10, with 3 bytes decoded so
            // far and a jump of -5, the target is 8. A negative jump wraps in size_t and the sum
            // still comes out right. For an unwind this must be computed before the count byte is
            // consumed, since that byte is not part of the base.
            size_t target = offset + (size_t)(ip - start) + (size_t)jump;
            qn_printf(print, " %u", (unsigned)target);
            if (info->arg_kind == QN_BC_ARG_UNWIND) {
                // One byte holds both the number of blocks, in the bits of
                // QN_BC_UNWIND_MAX_BLOCKS, and the for-loop flag.
                uint8_t count = *ip++;
                qn_printf(print, " blocks %u%s", (unsigned)(count & QN_BC_UNWIND_MAX_BLOCKS),
                    (count & QN_BC_UNWIND_FOR_ITER) ? " for" : "");
            }
            break;
        }
        case QN_BC_ARG_IN_OPCODE: {
            unsigned arg = op - info->code;
            // The comparisons run from the highest opcode group down and the first match wins, so
            // reordering them would send operators to the wrong branch.
            if (op >= QN_BC_BINARY_OP_MULTI) {
                qn_printf(print, " %s", binary_op_names[arg]);
            } else if (op >= QN_BC_UNARY_OP_MULTI) {
                qn_printf(print, " %s", unary_op_names[arg]);
            } else if (op >= QN_BC_LOAD_FAST_MULTI) {
                qn_printf(print, " %u", arg);
            } else {
                qn_printf(print, " %d", (int)op - QN_BC_SMALL_INT_MULTI_EXCESS);
            }
            break;
        }
    }
    return (size_t)(ip - start);
}

// Lists one function: a header line, its parameters and cells if it has them, then the
// instructions. code_len covers the whole of fun_data, prelude included, not just the bytecode.
void qn_disasm_fun_data(const qn_print_t *print, const uint8_t *fun_data, size_t code_len,
                        const qn_module_constants_t *constants) {
    qn_bc_prelude_t prelude;
    qn_bc_decode_prelude(fun_data, &prelude);
    const uint8_t *ip = prelude.info;
    // The name index comes first in the info block and the parameter names follow it, so ip is
    // kept and read on from here in the loop below.
    size_t name_index = qn_decode_uint(&ip);
    if (constants != nullptr && constants->qstr_table != nullptr) {
        qn_printf(print, "%q", (qstr)constants->qstr_table[name_index]);
    } else {
        qn_printf(print, "#%u", (unsigned)name_index);
    }
    qn_printf(print, " state %u exc %u flags 0x%02x pos %u kwonly %u defaults %u\n", (unsigned)prelude.sig.n_state,
        (unsigned)prelude.sig.n_exc_stack, (unsigned)prelude.sig.scope_flags, (unsigned)prelude.sig.n_pos_args,
        (unsigned)prelude.sig.n_kwonly_args, (unsigned)prelude.sig.n_def_pos_args);
    size_t n_params = prelude.sig.n_pos_args + prelude.sig.n_kwonly_args;
    if (n_params > 0) {
        qn_printf(print, "  params");
        for (size_t i = 0; i < n_params; ++i) {
            print_qstr_arg(print, qn_decode_uint(&ip), constants, false);
        }
        qn_printf(print, "\n");
    }
    if (prelude.n_cell > 0) {
        qn_printf(print, "  cells");
        for (size_t i = 0; i < prelude.n_cell; ++i) {
            qn_printf(print, " %u", (unsigned)prelude.cells[i]);
        }
        qn_printf(print, "\n");
    }
    const uint8_t *line_end = prelude.info + prelude.n_info;
    const uint8_t *code = prelude.bytecode;
    const uint8_t *end = fun_data + code_len;
    // Starting at 0 makes the first instruction show its line number whenever that is not 0. Later
    // ones show it only when it changes, and six spaces keep the columns aligned otherwise.
    size_t last_line = 0;
    for (const uint8_t *pc = code; pc < end;) {
        size_t offset = (size_t)(pc - code);
        size_t line = qn_bc_get_source_line(prelude.line_info, line_end, offset);
        if (line != last_line) {
            qn_printf(print, "  %4u", (unsigned)line);
            last_line = line;
        } else {
            qn_printf(print, "      ");
        }
        qn_printf(print, " %4u ", (unsigned)offset);
        // The size returned is at least 1, so the loop always advances.
        pc += qn_disasm_instruction(print, pc, offset, constants);
        qn_printf(print, "\n");
    }
}

// Prints the function itself before its children, depth first. One constants table serves the
// whole tree, because the children's indices are looked up in the same tables as the parent's.
void qn_disasm_raw_code(const qn_print_t *print, const qn_raw_code_t *rc, const qn_module_constants_t *constants,
                        bool recurse) {
    // Without bytecode there is no fun_data to decode, and the children are not visited either.
    if (rc->kind != QN_CODE_BYTECODE) {
        qn_printf(print, "(raw code not compiled)\n");
        return;
    }
    qn_disasm_fun_data(print, rc->fun_data, rc->fun_data_len, constants);
    if (recurse) {
        for (size_t i = 0; i < rc->n_children; ++i) {
            qn_disasm_raw_code(print, rc->children[i], constants, true);
        }
    }
}
