// Running source text: program files, prompt lines and pasted blocks, and
// the two prompts (the friendly one for people, the raw one for host tools).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/parse.h"

// What ended a run.  The exit and reload bits combine with a status.
enum {
    PYEXEC_RESULT_EXCEPTION = 1,
    PYEXEC_RESULT_CTRL_C = 0x82,
    PYEXEC_RESULT_EXIT = 0x100,
    PYEXEC_RESULT_RELOAD = 0x800,
};
// The exit status carried with PYEXEC_RESULT_EXIT: one byte, as a process's.
#define PYEXEC_EXIT_STATUS_MASK 0xFF

#define PYEXEC_EXCEPTION_FILENAME_MAX 32

struct pyexec_result_t {
    int return_code;
    qn_obj_t exception;
    int exception_line;
    char exception_filename[PYEXEC_EXCEPTION_FILENAME_MAX + 1];
};

enum {
    PYEXEC_EMIT_EOT = 1,
    PYEXEC_REPL_COMPILE = 4,
    PYEXEC_FROM_VSTR = 16,
    PYEXEC_FROM_PATH = 32,
    PYEXEC_FROM_READER = 64,
    PYEXEC_NO_CTRL_C = 128,
};

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
extern pyexec_mode_kind_t pyexec_mode_kind;

// Where a run's uncaught exception and SystemExit's text go: the console,
// unless the host keeps a program's errors apart.
extern const qn_print_t *pyexec_error_print;

// The raw-paste window: bytes the host may send before it waits for a
// go-ahead.
#define PYEXEC_RAW_PASTE_WINDOW 128

// source is a vstr_t, a qn_reader_t, a NUL-terminated path or a lexer, as
// exec_flags say; result may be null.
int parse_compile_execute(const void *source, qn_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result);
int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_friendly_repl();
int pyexec_raw_repl();

// Prints an exception with its traceback; when printing it raises in turn
// (a failing __str__ or __repr__), its type's name stands for it.
void pyexec_print_exception(const qn_print_t *print, qn_obj_t exc);

// The version line of the banners.
void pyexec_print_banner(const qn_print_t *print);
