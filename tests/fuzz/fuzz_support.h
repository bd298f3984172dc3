// What the fuzzing entry points share: their fault report and the
// exceptions that bad source may legitimately raise at compile time.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/runtime.h"

// Prints the input that caused a fault as an escaped byte string and aborts,
// so that the fuzzer records it.
QN_NORETURN static inline void fuzz_fault(const char *entry, const char *what, const uint8_t *data, size_t size) {
    fprintf(stderr, "%s: %s for input of %u bytes:\n", entry, what, (unsigned)size);
    for (size_t i = 0; i < size; ++i) {
        fprintf(stderr, "\\x%02x", data[i]);
    }
    fprintf(stderr, "\n");
    abort();
}

// SyntaxError and MemoryError; NotImplementedError for a \N escape; and
// RuntimeError for names too long or too many to intern, and for code
// nested too deeply.
static inline bool fuzz_is_expected_exception(qn_obj_t exc) {
    return qn_obj_exception_match(exc, &qn_type_SyntaxError) || qn_obj_exception_match(exc, &qn_type_MemoryError)
        || qn_obj_exception_match(exc, &qn_type_NotImplementedError)
        || qn_obj_exception_match(exc, &qn_type_RuntimeError);
}
