// The serial console as the supervisor sees it.
#pragma once

#include "py/print.h"

// Prints to the console's error output (uncaught tracebacks of a program).
extern const qn_print_t serial_error_print;

// Starts the console and routes its interrupt character to the interpreter.
void serial_init();
