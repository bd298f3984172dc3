// The supervisor's clock over the port's ticks, and delays.
#pragma once

#include <cstdint>

// Milliseconds since boot: raw ticks (1/1024 s) times 1000 / 1024.
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// The port's raw ticks since boot and, in *subticks (when not null), the
// 1/32768-second steps within the current tick.
uint64_t supervisor_raw_ticks(uint8_t *subticks);
// Waits ms milliseconds, idling the board between wake-ups; returns early
// when an exception becomes pending (the caller raises it).
void qn_hal_delay_ms(uint32_t ms);
