// Limits and build switches of the interpreter, each with the reason it has
// the value it has.  Every other file takes its limits from here.
#pragma once

#include <cstddef>
#include <cstdint>

// The object word is the board's 32-bit machine word; the encodings of the
// object model depend on it.
static_assert(sizeof(void *) == 4, "Quarn is built for a 32-bit machine word");
static_assert(sizeof(float) == 4, "floats are IEEE-754 single precision");

// Debug builds check invariants with assertions that release builds drop.
#ifndef QUARN_DEBUG
#define QUARN_DEBUG 0
#endif

// Collect before every heap allocation and poison freed blocks, so that an
// object word kept where the collector cannot see it fails at once.
#ifndef QUARN_DEBUG_GC_STRESS
#define QUARN_DEBUG_GC_STRESS 0
#endif

// The interpreter loop dispatches through computed goto, the fastest form
// with this compiler; the switch form is built by the stress tests so that
// both stay correct.
#ifndef QUARN_DEBUG_FAIL_ALLOC
// Debug builds can fail a chosen heap or port allocation (py/failalloc.h),
// so that tests reach every out-of-memory path.
#define QUARN_DEBUG_FAIL_ALLOC QUARN_DEBUG
#endif

#ifndef QUARN_VM_SWITCH_DISPATCH
#define QUARN_VM_SWITCH_DISPATCH 0
#endif

// One heap block; every allocation is a whole number of blocks.
#define QUARN_BYTES_PER_GC_BLOCK (16)

// Depth of the collector's explicit mark stack; deeper structures are finished
// by the overflow rescan.
#define QUARN_GC_MARK_STACK_DEPTH (64)

// Size of the first heap area when the settings file does not say otherwise.
#define QUARN_HEAP_START_SIZE (8192)

// Freed allocations of up to this many blocks are remembered, per size, for
// reuse without a search of the allocation table; each size remembers at most
// QUARN_GC_FREE_CACHE_DEPTH of them (the rest are found by the search).
#define QUARN_GC_FREE_CACHE_SIZES (8)
#define QUARN_GC_FREE_CACHE_DEPTH (128)

// After a collection the heap grows until its free part is at least as large
// as its live part and at least this many bytes, so that a program with a
// small live set does not collect after every few kilobytes it allocates
// (a program working on big numbers allocates a kilobyte or more per
// operation, and each collection marks the whole live set).
#define QUARN_GC_MIN_FREE_AFTER_COLLECT (256 * 1024)

// The machine stack keeps this much in reserve below its limit so that the
// error path of a failed depth check can still run.
#define QUARN_STACK_CHECK_MARGIN (1024)

// Interned strings store their length in one byte.
#define QUARN_QSTR_MAX_LEN (255)

// Interned-string text chunks are at least this big, so that many short
// names share one heap block.
#define QUARN_QSTR_CHUNK_MIN (128)

// A qstr lives in bits 4..22 of an object word.
#define QUARN_QSTR_MAX_INDEX ((1u << 19) - 1)

// Tracebacks count their words in 16 bits; recording stops at the last whole
// triple that fits.
#define QUARN_TRACEBACK_MAX_WORDS (0xFFFF / 3 * 3)

// Compressed messages carry their expanded length in one byte.
#define QUARN_ERROR_TEXT_MAX_LEN (255)

// Nesting of exception chains printed before the printer gives up: a chain
// built by a program can be long, and printing recurses once per link.
#define QUARN_EXCEPTION_CHAIN_PRINT_MAX (32)

#if QUARN_DEBUG
#include <cassert>
#define QN_ASSERT(cond) assert(cond)
#else
#define QN_ASSERT(cond) ((void)0)
#endif

#define QN_NORETURN [[noreturn]]
#define QN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define QN_LIKELY(x) __builtin_expect(!!(x), 1)
// For the fast paths of the interpreter loop, which a profile-guided build
// would otherwise judge by what its training happened to run.
#define QN_ALWAYS_INLINE inline __attribute__((always_inline))
#define QN_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// GCC names the address sanitizer with a macro; clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_ASAN 1
#else
#define QUARN_ASAN 0
#endif
#else
#define QUARN_ASAN 0
#endif

// Code that reads the machine stack or other memory conservatively reads
// words the compiler put there for its own reasons; the address sanitizer
// must not treat that as a fault.
#if QUARN_ASAN
#define QN_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define QN_NO_SANITIZE_ADDRESS
#endif
