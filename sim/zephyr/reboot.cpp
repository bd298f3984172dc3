#include <zephyr/sys/reboot.h>

#include <cstdio>
#include <unistd.h>

void sys_reboot(int type) {
    (void)type;
    fflush(nullptr);
    // A reboot runs no exit handlers of the program it ends.
    _exit(SIM_REBOOT_EXIT_STATUS);
}
