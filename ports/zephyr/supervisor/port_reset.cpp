/*
 * Asks Zephyr to reboot, with an endless loop behind the request so that control cannot return.
 */
#include <zephyr/sys/reboot.h>

#include "ports/zephyr/supervisor/port.h"

void reset_cpu(void) {
    sys_reboot(0);
    for (;;) {
    }
}
