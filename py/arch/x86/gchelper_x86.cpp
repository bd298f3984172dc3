// Registers and machine stack as collection roots, for the 32-bit x86 build.
#include "py/gc.h"
#include "py/state.h"

#if !defined(__i386__)
#error "gchelper_x86.cpp is for 32-bit x86"
#endif

// The callee-saved registers may hold the only copy of an object word from
// some caller's frame, so they are stored into an array on the stack and
// scanned with the rest of it.  The array has room for the board's ten
// words; x86 fills five.  Caller-saved registers need no care: every caller
// has spilled its live ones into its own frame before calling.  The function
// stays out of line so that the array lies below every caller's frame, spill
// slots included, and the scan up to the stack top covers them all.
QN_NO_SANITIZE_ADDRESS __attribute__((noinline)) void gc_helper_collect_regs_and_stack() {
    uintptr_t regs[10] = {};
    __asm__ volatile(
        "movl %%ebx, %0\n\t"
        "movl %%esi, %1\n\t"
        "movl %%edi, %2\n\t"
        "movl %%ebp, %3\n\t"
        "movl %%esp, %4\n\t"
        : "=m"(regs[0]), "=m"(regs[1]), "=m"(regs[2]), "=m"(regs[3]), "=m"(regs[4])
        :
        : "memory");
    void **sp = (void **)regs;
    void **top = (void **)QN_STATE_THREAD(stack_top);
    size_t n_words = top > sp ? (size_t)(top - sp) : QN_ARRAY_SIZE(regs);
    gc_collect_root(sp, n_words);
}
