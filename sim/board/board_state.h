// The simulated board's settings from the host's command line, and the
// state that outlives one start of the firmware.
#pragma once

#include <cstddef>
#include <cstdint>

struct sim_board_config_t {
    // The board's hardware identity (--uid).
    uint8_t uid[32];
    size_t uid_length;
    // The file of the retained memory, beside the flash image; null keeps
    // it in memory only.
    const char *retained_path;
};

extern sim_board_config_t sim_board_config;

// Clears the retained memory, as removing power does.
void sim_retained_clear(void);
