// Where the board's log goes: set by the host program.
#pragma once

#include <string>

// Appends the log to the file; false when it cannot be opened.
bool sim_log_open(const char *path);
void sim_log_flush(void);

// Collects what the board logs until the end call returns it, for tests.
void sim_log_capture_begin(void);
std::string sim_log_capture_end(void);
