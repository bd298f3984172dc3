// Auto-reload timing under the virtual clock: triggers close together give
// one reload request, ready 750 ms after the last; a suspended reload
// ignores triggers entirely.
#include <gtest/gtest.h>

#include <zephyr/kernel.h>

#include "ports/zephyr/supervisor/port.h"
#include "py/runtime.h"
#include "sim/zephyr/sim_kernel.h"
#include "supervisor/shared/reload.h"

namespace {

struct AutoReload : ::testing::Test {
    void SetUp() override {
        sim_clock_set_mode(SIM_CLOCK_VIRTUAL);
        port_init();
        autoreload_enable();
        // An exception left over from an earlier test would otherwise be taken for a reload
        // request, or hide one.
        QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
    }
    void TearDown() override {
        autoreload_reset();
        autoreload_disable();
        QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
        sim_clock_set_mode(SIM_CLOCK_REAL);
    }
};

// Reading a request also consumes it: the pending slot is cleared whatever it held, so a second
// call returns false unless something was raised in between.
bool reload_requested() {
    bool requested = QN_STATE_THREAD(qn_pending_exception) == (qn_obj_t)&QN_STATE_VM(qn_reload_exception);
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
    return requested;
}

TEST_F(AutoReload, TwoTriggersCloseTogetherGiveOneReload) {
    autoreload_trigger();
    EXPECT_TRUE(reload_requested());
    k_msleep(100);
    autoreload_trigger();
    // The first request was consumed above, so false here shows that a trigger during a pending
    // reload raises no second one.
    EXPECT_FALSE(reload_requested());
    EXPECT_TRUE(autoreload_pending());
    // The second trigger, at 100 ms, moves the deadline to 850 ms: at 840 the reload is not ready,
    // at 860 it is.
    k_msleep(740);
    EXPECT_FALSE(autoreload_ready());
    k_msleep(20);
    EXPECT_TRUE(autoreload_ready());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(AutoReload, SuspendedTriggerLeavesNoTrace) {
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    autoreload_trigger();
    // Resuming before the checks shows that the trigger was dropped, not deferred.
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(reload_requested());
    EXPECT_FALSE(autoreload_pending());
}

}  // namespace
