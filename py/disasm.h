// A bytecode disassembler, for tests and the debugging tools.
//
// A function prints as a header with its prelude fields, then one
// instruction a line: the source line where it changes, the offset from the
// first instruction, the opcode name and its decoded argument.  Jumps show
// their absolute target offset, names their text and constants their repr.
#pragma once

#include "py/bc.h"
#include "py/rawcode.h"
#include "py/print.h"

// Prints the instruction at ip, whose offset from the first instruction is
// offset; returns its length in bytes.
size_t qn_disasm_instruction(const qn_print_t *print, const uint8_t *ip, size_t offset,
                             const qn_module_constants_t *constants);

// Prints a function's prelude and code.
void qn_disasm_fun_data(const qn_print_t *print, const uint8_t *fun_data, size_t code_len,
                        const qn_module_constants_t *constants);

// Prints a raw code and, when recurse is set, its children after it.
void qn_disasm_raw_code(const qn_print_t *print, const qn_raw_code_t *rc, const qn_module_constants_t *constants,
                        bool recurse);

// The text of a two-operand operator as the disassembler prints it.
const char *qn_disasm_binary_op_name(unsigned op);
