// The bytecode verifier: proves, before a function can run, that its code
// stays inside its frame and its module's tables on every path.
//
// Precompiled files are outside input, and the interpreter loop trusts its
// code completely (no bounds checks in the hot path), so every function
// loaded from a file passes here first.  Debug builds also run it on
// everything the compiler emits, so that the two cannot drift apart.
//
// What is proven: every operand index lies inside the qstr, constant and
// child tables; local and cell numbers lie inside the frame and cells are
// only used as cells; jumps land on instruction boundaries inside the code;
// the value stack never falls below the exception block it is in nor grows
// past the declared state size on any path (handler entries, returns and
// unwinds through finally suites included); exception blocks nest no deeper
// than declared; the stack slots an instruction relies on hold what it
// expects (an iterator buffer for FOR_ITER, a cell for a closure, a list
// for a comprehension, defaults of the child's declared shape); the
// prelude's fields agree with each other and with the code.
#pragma once

#include "py/rawcode.h"

// The module tables a function is checked against.  The qstr and object
// tables may be null while the compiler is still filling them; the counts
// are then the entries made so far.
struct qn_bc_verify_tables_t {
    const uint16_t *qstr_table;
    size_t n_qstr;
    const qn_obj_t *obj_table;
    size_t n_obj;
};

// Checks one raw code (its children are checked on their own; those
// already filled are cross-checked against the instructions that make
// them).  Raises ValueError "invalid bytecode (...)" naming the fault and
// its offset.
void qn_bc_verify_raw_code(const qn_raw_code_t *rc, const qn_bc_verify_tables_t *tables);
