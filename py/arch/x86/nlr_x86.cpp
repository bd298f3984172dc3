// Register save and restore for non-local exits on the 32-bit x86 host.
// regs[0] holds the return address, regs[1..4] ebx, esi, edi, ebp, and
// regs[5] the stack pointer as it was in the caller of nlr_push.
#include "py/nlr.h"

#include <cstddef>

static_assert(offsetof(nlr_buf_t, regs) == 8);

__asm__(
    "    .text\n"
    "    .globl nlr_push\n"
    "    .type nlr_push, @function\n"
    "nlr_push:\n"
    "    mov 4(%esp), %edx\n"          // edx = buf
    "    mov (%esp), %eax\n"           // return address
    "    mov %eax, 8(%edx)\n"
    "    mov %ebx, 12(%edx)\n"
    "    mov %esi, 16(%edx)\n"
    "    mov %edi, 20(%edx)\n"
    "    mov %ebp, 24(%edx)\n"
    "    lea 4(%esp), %eax\n"          // stack pointer after return
    "    mov %eax, 28(%edx)\n"
    "    jmp nlr_push_tail\n"          // tail call with the same argument
    "    .size nlr_push, .-nlr_push\n"

    "    .globl nlr_jump_restore\n"
    "    .type nlr_jump_restore, @function\n"
    "nlr_jump_restore:\n"
    "    mov 4(%esp), %edx\n"          // edx = buf
    "    mov 12(%edx), %ebx\n"
    "    mov 16(%edx), %esi\n"
    "    mov 20(%edx), %edi\n"
    "    mov 24(%edx), %ebp\n"
    "    mov 28(%edx), %esp\n"
    "    mov $1, %eax\n"               // nlr_push returns 1 this time
    "    jmp *8(%edx)\n"
    "    .size nlr_jump_restore, .-nlr_jump_restore\n");
