// The serial console as the supervisor sees it.
#pragma once

// Starts the console and routes its interrupt character to the interpreter.
void serial_init();
