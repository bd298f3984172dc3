// The host program's settings and services around the board.
#pragma once

#include <cstddef>

struct host_settings_t {
    size_t pystack_size;
    size_t heap_size;
    bool virtual_clock;
    bool console_pty;
    const char *console_link;
    const char *world_path;
    const char *control_path;
    // "korvane run": the board's console is the program's output.
    bool running_program;
};

extern host_settings_t host_settings;
extern char **host_argv;

// Puts the console on this terminal in raw mode, or on a new
// pseudo-terminal; 0 on success.
int host_open_console(void);
// The control socket, the world file and the stopping signals.
void host_start_services(void);
void host_stop_services(void);
// Stops the board cleanly and ends the host program with the status.
[[noreturn]] void host_stop_board(int status);
