// Background work queued while the queue runs, by a callback or by an
// interrupt, is not lost: the poll flag stays raised until it has run.
#include <gtest/gtest.h>

#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

background_callback_t first_cb, second_cb;
int first_runs, second_runs;

void run_second(void *) {
    second_runs++;
}

// Queues more work and polls, as a callback that calls into Python does.
void run_first_and_queue_more(void *) {
    first_runs++;
    background_callback_add(&second_cb, run_second, nullptr);
    qn_handle_pending(false);
}

TEST(BackgroundCallback, WorkQueuedDuringTheRunWaitsForTheNextPoll) {
    background_callback_reset();
    void (*saved_hook)() = qn_background_hook;
    qn_background_hook = background_callback_run_all;
    first_runs = second_runs = 0;

    background_callback_add(&first_cb, run_first_and_queue_more, nullptr);
    EXPECT_TRUE(qn_background_pending);
    qn_handle_pending(false);
    EXPECT_EQ(first_runs, 1);
    // The nested poll found the queue busy; the work it left must still
    // be announced to the next one.
    EXPECT_EQ(second_runs, 0);
    EXPECT_TRUE(qn_background_pending);
    qn_handle_pending(false);
    EXPECT_EQ(second_runs, 1);
    EXPECT_FALSE(background_callback_pending());

    qn_background_hook = saved_hook;
    background_callback_reset();
}

}  // namespace
