// How the host shows the board's console.
#pragma once

#include <cstddef>
#include <cstdint>

enum sim_console_mode_t {
    // "korvane run": a program's output on the host's streams, lines ended
    // with a line feed, errors on standard error.
    SIM_CONSOLE_PROGRAM,
    // The board's serial console on a terminal in raw mode (or any stream).
    SIM_CONSOLE_TERMINAL,
    // The board's serial console on a pseudo-terminal.
    SIM_CONSOLE_PTY,
};

// Ctrl-] on the console stops the board, as a terminal program's escape key.
#define SIM_CONSOLE_QUIT_KEY 0x1D

void sim_console_set_mode(sim_console_mode_t mode, int input_fd, int output_fd);
// Puts the terminal back as it was.
void sim_console_restore(void);
void sim_console_set_quit_callback(void (*callback)(void));
// The console port's reader hands each read here, so that the quit key
// works on a terminal whichever way the firmware reads it.
void sim_console_check_quit(const uint8_t *bytes, size_t count);
// Writes all of data to the host descriptor fd, through interrupted and
// partial writes; false when the descriptor fails.
bool sim_write_all(int fd, const void *data, size_t size);
