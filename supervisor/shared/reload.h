// Reloading the program: on request and when the drive's files change.
#pragma once

#include <cstdint>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

enum {
    AUTORELOAD_SUSPEND_REPL = 1,
    AUTORELOAD_SUSPEND_USB = 4,
};

// The quiet period after the last change before the program restarts.
#define AUTORELOAD_DELAY_MS 750

void reload_initiate(supervisor_run_reason_t run_reason);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
void autoreload_trigger(void);
bool autoreload_ready(void);
bool autoreload_pending(void);
// Milliseconds until a pending auto-reload is ready (at least 1), 0 when
// none is pending.
uint32_t autoreload_ms_until_ready(void);
void autoreload_reset(void);
supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t run_reason);
