// The supervisor tick and clock.  Raw ticks are 1/1024 s, with 32 subticks
// each; every computation is in 64 bits so that no wait wraps.
#include "supervisor/shared/tick.h"

#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/port_services.h"
#include "supervisor/shared/serial.h"


static volatile uint32_t tick_enable_count;
static uint64_t last_finished_tick;
static background_callback_t tick_callback;

static void supervisor_background_tick(void *unused) {
    filesystem_background();
    last_finished_tick = port_get_raw_ticks(nullptr);
}

static uint64_t subticks_now() {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return ticks * 32 + subticks;
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_enable_tick(void) {
    common_hal_mcu_disable_interrupts();
    tick_enable_count = tick_enable_count + 1;
    if (tick_enable_count == 1) {
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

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
    uint64_t target = subticks_now() + (uint64_t)ms * 32768 / 1000;
    for (;;) {
        uint64_t now = subticks_now();
        if (now >= target || qn_hal_is_interrupted()) {
            return;
        }
        background_callback_run_all();
        if (qn_hal_is_interrupted()) {
            return;
        }
        uint64_t remaining = target - now;
        if (remaining >= 32) {
            uint64_t ticks = remaining / 32;
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : (uint32_t)ticks);
            port_idle_until_interrupt();
        }
    }
}
