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

// What a reset does: the host program decides (the stand-in alone ends the
// process with SIM_REBOOT_EXIT_STATUS).
void sim_board_set_reboot_handler(void (*handler)(int type));
void sim_board_reboot(int type);

// Functions run when the board stops cleanly (the host's quit key,
// SIGTERM, SIGHUP): flush files, release mounts.
void sim_at_stop(void (*hook)(void));
void sim_run_stop_hooks(void);

// The USB cable: VBUS present or not.
void sim_usb_set_vbus(bool present);
bool sim_usb_vbus(void);
