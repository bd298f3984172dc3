// Non-local exits: the one error channel of the interpreter.
//
//   nlr_buf_t nlr;
//   if (nlr_push(&nlr) == 0) {
//       ... code that may raise ...
//       nlr_pop();
//   } else {
//       ... handle (qn_obj_t)nlr.ret_val ...
//   }
//
// A raise restores the registers saved by nlr_push, so nothing between the
// raise and the handler may own a resource that a destructor would release.
// Code that must undo a temporary change when abandoned registers an unwind
// callback on the machine stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"
#include "py/qnhal.h"

// Saved processor state: return address, the callee-saved registers and the
// stack pointer (ten words on the board; the host uses six of them).
#define QUARN_NLR_REGS (10)

struct nlr_buf_t {
    nlr_buf_t *prev;
    uintptr_t ret_val;
    void *regs[QUARN_NLR_REGS];
    uint8_t *pystack;
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

extern "C" {
// Returns 0 after registering buf, and 1 a second time when a raise reaches it.
__attribute__((returns_twice)) unsigned int nlr_push(nlr_buf_t *buf);
unsigned int nlr_push_tail(nlr_buf_t *buf);
}
void nlr_pop();
QN_NORETURN void nlr_jump(uintptr_t value);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

#define nlr_raise(val) nlr_jump((uintptr_t)(val))
