/*
 * Ends the host process where the board would reset, after telling the registered handler, and
 * keeps a small table of hooks that a separate call runs in slot order.
 */
#include <zephyr/sys/reboot.h>

#include <cstdio>
#include <unistd.h>

#include "sim/board/board_state.h"

static void (*reboot_handler)(int type);
static void (*stop_hooks[8])(void);

void sim_board_set_reboot_handler(void (*handler)(int type)) { reboot_handler = handler; }

void sim_at_stop(void (*hook)(void)) {
    for (auto &slot : stop_hooks) {
        if (slot == nullptr) {
            slot = hook;
            return;
        }
    }
}

void sim_run_stop_hooks(void) {
    for (auto &slot : stop_hooks) {
        if (slot != nullptr) {
            void (*hook)(void) = slot;
            // Emptied before the call, so a nested run does not call this hook again.
            slot = nullptr;
            hook();
        }
    }
}

void sys_reboot(int type) {
    if (reboot_handler != nullptr) {
        reboot_handler(type);
    }
    // _exit does not flush stdio buffers, so this must come first.
    fflush(nullptr);
    // A reboot runs no exit handlers of the program it ends.
    _exit(SIM_REBOOT_EXIT_STATUS);
}
