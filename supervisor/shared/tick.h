// The 1 ms supervisor tick and the supervisor's clock.
#pragma once

#include <cstdint>

void supervisor_tick(void);
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// The port's raw ticks since boot and, in *subticks (when not null), the
// 1/32768-second steps within the current tick.
uint64_t supervisor_raw_ticks(uint8_t *subticks);
// Waits ms milliseconds running background work; ends early when an
// exception becomes pending.
extern "C" void qn_hal_delay_ms(uint32_t ms);
