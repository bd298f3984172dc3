// The line editor of the friendly prompt: a VT100-style editor over the
// console with history, cursor keys, UTF-8 input, automatic indentation and
// tab completion.
#pragma once

#include <cstddef>

#include "py/misc.h"
#include "py/print.h"

// Control codes that end a line when typed on an empty one.
enum {
    CHAR_CTRL_A = 1,
    CHAR_CTRL_B = 2,
    CHAR_CTRL_C = 3,
    CHAR_CTRL_D = 4,
    CHAR_CTRL_E = 5,
};

// The longest statement the prompts take, in bytes: beyond it typed or
// pasted input is refused rather than left to exhaust the heap.
#define QUARN_REPL_INPUT_MAX 32768

// Clears the history; runs at every interpreter start, since the history's
// strings live on that interpreter's heap.
void readline_init0();

// Reads one line into line (appending to what it already holds): 0 when
// Enter ended it, else the control code (1-5) that ended it.
int readline(vstr_t *line, const char *prompt);

// The same, one byte at a time: readline_process_char answers -1 while the
// line is still being edited.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);

void readline_push_history(const char *line);

// Moves the terminal's cursor n characters to the left.
void qn_hal_move_cursor_back(size_t n);

// Whether the statement in text needs another line.
bool qn_repl_continue_with_input(const char *text);

// Completes the name that ends str[0..len): 0 when nothing matches,
// QN_REPL_COMPLETIONS_LISTED when several names did and were printed
// through print, else the number of bytes at *compl_str to insert.
#define QN_REPL_COMPLETIONS_LISTED ((size_t)-1)
size_t qn_repl_autocomplete(const char *str, size_t len, const qn_print_t *print, const char **compl_str);
