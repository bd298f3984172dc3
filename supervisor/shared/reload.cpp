// Reload requests.  A trigger may come from the USB mass-storage thread; it
// only stores a time stamp and makes the reload exception pending.
#include "supervisor/shared/reload.h"

#include "py/runtime.h"
#include "supervisor/shared/port_services.h"
#include "supervisor/shared/tick.h"

static bool autoreload_enabled;
// Bits of the parties now holding reloads back; while any bit is set, new triggers are dropped and
// a pending one is not ready.
static volatile uint32_t autoreload_suspended;
static volatile uint32_t last_autoreload_trigger;
static supervisor_run_reason_t _run_reason = RUN_REASON_STARTUP;

void reload_initiate(supervisor_run_reason_t run_reason) {
    _run_reason = run_reason;
    qn_obj_exception_t *reload = &QN_STATE_VM(qn_reload_exception);
    // The same exception object serves each reload, so the traceback of an earlier raise is
    // dropped here.
    reload->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    QN_STATE_THREAD(qn_pending_exception) = (qn_obj_t)reload;
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

// A trigger already stamped stays pending and can still become ready; only later ones are ignored.
void autoreload_disable(void) {
    autoreload_enabled = false;
}

bool autoreload_is_enabled(void) {
    return autoreload_enabled;
}

void autoreload_suspend(uint32_t mask) {
    autoreload_suspended = autoreload_suspended | mask;
}

void autoreload_resume(uint32_t mask) {
    autoreload_suspended = autoreload_suspended & ~mask;
}

void autoreload_trigger(void) {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    uint32_t previous = last_autoreload_trigger;
    uint32_t now = supervisor_ticks_ms32();
    // Zero is reserved for "no trigger", so a stamp taken at tick 0 is stored as 1.
    last_autoreload_trigger = now == 0 ? 1 : now;
    // Only the first trigger raises the exception; later ones just move the stamp, which restarts
    // the quiet period.
    if (previous == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
    // A main loop waiting between runs sleeps until it must look again.
    port_wake_main_task();
}

bool autoreload_ready(void) {
    uint32_t trigger = last_autoreload_trigger;
    if (trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t elapsed = now - trigger;
    if (now < trigger) {
        --elapsed;
    }
    return elapsed > AUTORELOAD_DELAY_MS;
}

uint32_t autoreload_ms_until_ready(void) {
    uint32_t trigger = last_autoreload_trigger;
    if (trigger == 0) {
        return 0;
    }
    uint32_t elapsed = supervisor_ticks_ms32() - trigger;
    // Readiness needs more than 750 ms, hence the extra one: 0 ms elapsed gives 751, and 750 gives
    // 1. Suspension is not considered here.
    return elapsed > AUTORELOAD_DELAY_MS ? 1 : AUTORELOAD_DELAY_MS + 1 - elapsed;
}

bool autoreload_pending(void) {
    return last_autoreload_trigger != 0;
}

// The next trigger counts as a first one again; a reload exception already pending is left alone.
void autoreload_reset(void) {
    last_autoreload_trigger = 0;
}

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return _run_reason;
}

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) {
    _run_reason = run_reason;
}
