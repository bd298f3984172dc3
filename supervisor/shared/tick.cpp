// Time for the layers above the port.  A delay idles until the port's
// wake-up and checks for a pending exception at every wake, so Ctrl-C ends
// a sleep early.
#include "supervisor/shared/tick.h"

#include "ports/zephyr/supervisor/port.h"
#include "py/runtime.h"

namespace {

// Subticks (1/32768 s) since boot.
uint64_t now_subticks() {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return ticks * 32 + subticks;
}

}  // namespace

uint64_t supervisor_ticks_ms64(void) {
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)supervisor_ticks_ms64();
}

uint64_t supervisor_raw_ticks(uint8_t *subticks) {
    return port_get_raw_ticks(subticks);
}

void qn_hal_delay_ms(uint32_t ms) {
    uint64_t target = now_subticks() + (uint64_t)ms * 32768 / 1000;
    for (;;) {
        if (QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL) {
            return;
        }
        uint64_t now = now_subticks();
        if (now >= target) {
            return;
        }
        uint64_t remaining = target - now;
        // Less than a whole tick left: wait it out by polling the clock.
        if (remaining >= 32) {
            port_interrupt_after_ticks((uint32_t)(remaining / 32));
            port_idle_until_interrupt();
        }
    }
}
