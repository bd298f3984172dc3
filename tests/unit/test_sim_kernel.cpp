// The kernel stand-in and the port's clock over it: ticks in both clock
// modes, wake-up requests, wakes posted before the sleep, timers against
// irq_lock, and the blocking objects.
#include <gtest/gtest.h>

#include <zephyr/kernel.h>

#include <atomic>
#include <thread>

#include "ports/zephyr/supervisor/port.h"
#include "sim/zephyr/sim_kernel.h"

namespace {

// Checks the simulated kernel's clock, timers and blocking objects, and the port functions that
// run on them. Both fixtures choose the clock mode before port_init(), so the port starts on the
// clock that the test will read. Kernel time runs at 10000 ticks a second and port time at 1024,
// so a port tick is about 9.8 kernel ticks. Virtual-clock tests can hold waits to within a few
// ticks, while real-clock tests leave room for a busy host. Callbacks are lambdas without
// captures, because the kernel takes plain function pointers, so what they share with a test is
// static.
struct VirtualClock : ::testing::Test {
    void SetUp() override {
        sim_clock_set_mode(SIM_CLOCK_VIRTUAL);
        port_init();
    }
    void TearDown() override { sim_clock_set_mode(SIM_CLOCK_REAL); }
};

// No TearDown is needed, as real time is also the mode that the virtual fixture puts back.
struct RealClock : ::testing::Test {
    void SetUp() override {
        sim_clock_set_mode(SIM_CLOCK_REAL);
        port_init();
    }
};

TEST_F(VirtualClock, RawTicksAdvance1024PerSecond) {
    uint64_t before = port_get_raw_ticks(nullptr);
    k_sleep(K_SECONDS(1));
    uint64_t elapsed = port_get_raw_ticks(nullptr) - before;
    // Each look at the clock costs one kernel tick, a tenth of a port tick.
    EXPECT_GE(elapsed, 1024u);
    // The first reading may fall late in a port tick, so the few kernel ticks spent on looking can
    // carry the difference over one more boundary.
    EXPECT_LE(elapsed, 1025u);
}

TEST_F(VirtualClock, SubticksCycleWithinEachTick) {
    bool seen[32] = {};
    uint64_t first = port_get_raw_ticks(nullptr);
    uint8_t sub;
    // The call in the condition fills sub before the body uses it, and each look also moves the
    // virtual clock on, which is what ends the loop after four port ticks.
    while (port_get_raw_ticks(&sub) < first + 4) {
        ASSERT_LT(sub, 32);
        seen[sub] = true;
    }
    // A kernel tick is about 3.3 subticks, so every fourth subtick at least
    // shows up.
    int count = 0;
    for (bool s : seen) {
        count += s;
    }
    // One port tick spans nine or ten looks, so 8 different subticks are reached even if every
    // tick were to show the same ones.
    EXPECT_GE(count, 8);
}

TEST_F(RealClock, RawTicksFollowTheHostClock) {
    uint64_t before = port_get_raw_ticks(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    uint64_t elapsed = port_get_raw_ticks(nullptr) - before;
    // 250 ms are exactly 256 port ticks, and the sleep cannot be shorter. The 200 ticks allowed on
    // top are about 195 ms for a busy host.
    EXPECT_GE(elapsed, 256u);
    EXPECT_LT(elapsed, 256u + 200u);
}

TEST_F(VirtualClock, EarliestWakeRequestWins) {
    // The shortest request stands in the middle, so it has to replace a longer one before it and
    // survive a longer one after it.
    port_interrupt_after_ticks(50);
    port_interrupt_after_ticks(10);
    port_interrupt_after_ticks(30);
    uint64_t before = port_get_raw_ticks(nullptr);
    port_idle_until_interrupt();
    uint64_t elapsed = port_get_raw_ticks(nullptr) - before;
    // The request was made before the first reading, so part of its ten ticks may already be gone;
    // hence 9 is accepted.
    EXPECT_GE(elapsed, 9u);
    EXPECT_LE(elapsed, 11u);
}

TEST_F(VirtualClock, ZeroTickRequestReturnsAtOnce) {
    port_interrupt_after_ticks(0);
    uint64_t before = port_get_raw_ticks(nullptr);
    port_idle_until_interrupt();
    EXPECT_LE(port_get_raw_ticks(nullptr) - before, 1u);
}

TEST_F(VirtualClock, WakePostedBeforeTheSleepIsNotLost) {
    port_wake_main_task();
    // A lost wake would sleep the whole 1000 ticks.
    port_interrupt_after_ticks(1000);
    uint64_t before = port_get_raw_ticks(nullptr);
    port_idle_until_interrupt();
    EXPECT_LE(port_get_raw_ticks(nullptr) - before, 1u);
    // The wake is used up: the next sleep waits for its time.
    port_interrupt_after_ticks(20);
    before = port_get_raw_ticks(nullptr);
    port_idle_until_interrupt();
    EXPECT_GE(port_get_raw_ticks(nullptr) - before, 19u);
}

TEST_F(VirtualClock, WakeFromATimerEndsTheSleep) {
    static struct k_timer timer;
    k_timer_init(&timer, [](struct k_timer *) { port_wake_main_task(); }, nullptr);
    // No port_interrupt_after_ticks() request is made here, so it is the timer that has to end the
    // sleep. 5 ms are 50 kernel ticks, and the upper bound leaves three for looks at the clock.
    k_timer_start(&timer, K_MSEC(5), K_NO_WAIT);
    int64_t before = k_uptime_ticks();
    port_idle_until_interrupt();
    int64_t elapsed = k_uptime_ticks() - before;
    EXPECT_GE(elapsed, 50);
    EXPECT_LE(elapsed, 53);
}

TEST_F(VirtualClock, PeriodicTimerCountsExactlyOverASecond) {
    static std::atomic<int> expiries;
    static struct k_timer timer;
    // A static keeps its value if the test is repeated in one process, so the count is set back
    // here.
    expiries = 0;
    k_timer_init(&timer, [](struct k_timer *) { expiries++; }, nullptr);
    // The port's own tick runs alongside, and the timer must neither lose nor gain an expiry
    // through it.
    port_enable_tick();
    k_timer_start(&timer, K_TICKS(10), K_TICKS(10));
    k_sleep(K_TICKS(10000));
    k_timer_stop(&timer);
    port_disable_tick();
    // The timer starts just before the sleep, so its expiry at tick 10000 still falls inside:
    // 10000 / 10 = 1000.
    EXPECT_EQ(expiries.load(), 1000);
}

TEST_F(VirtualClock, EventWaitTimesOutAtItsDeadline) {
    struct k_event event;
    k_event_init(&event);
    int64_t before = k_uptime_ticks();
    // Nobody posts the event, so the wait can end only by its time limit, and 0 says that no bit
    // matched. 750 ms are 7500 kernel ticks.
    EXPECT_EQ(k_event_wait(&event, 1, false, K_MSEC(750)), 0u);
    int64_t elapsed = k_uptime_ticks() - before;
    EXPECT_GE(elapsed, 7500);
    EXPECT_LE(elapsed, 7502);
}

// The interrupt thread never runs while a thread holds irq_lock: several
// timers of different periods change a counter that the main thread, with
// the lock held, expects to stand still.
TEST_F(RealClock, TimersNeverRunInsideIrqLock) {
    static std::atomic<bool> main_inside;
    static std::atomic<int> violations;
    static std::atomic<int> expiries;
    static volatile int counter;
    main_inside = false;
    violations = 0;
    expiries = 0;
    static struct k_timer timers[4];
    for (int i = 0; i < 4; i++) {
        k_timer_init(&timers[i], [](struct k_timer *) {
            if (main_inside) {
                violations++;
            }
            EXPECT_TRUE(k_is_in_isr());
            counter = counter + 1;
            expiries++;
        }, nullptr);
        // The periods are 1, 3, 5 and 7 ticks and the first expiries 1 to 4 ticks away, so the
        // timers keep falling at different points of the locked window.
        k_timer_start(&timers[i], K_TICKS(1 + i), K_TICKS(1 + i * 2));
    }
    int64_t end = k_uptime_ticks() + 3000;
    int windows = 0;
    while (k_uptime_ticks() < end) {
        unsigned int key = irq_lock();
        // Nested, as the interrupt-masking pair of the firmware nests.
        unsigned int inner = irq_lock();
        // The flag is set after the lock is taken and cleared before it is released. Outside that
        // span a timer may rightly run, and would be counted as a violation.
        main_inside = true;
        int seen = counter;
        for (int spin = 0; spin < 20000; spin++) {
            // The empty asm statement keeps the compiler from removing the loop, which holds the
            // window open long enough for timers to fall due.
            asm volatile("");
        }
        if (counter != seen) {
            violations++;
        }
        main_inside = false;
        // Keys go back in reverse order. Releasing the inner one must leave the lock held until
        // the outer key is returned.
        irq_unlock(inner);
        irq_unlock(key);
        windows++;
    }
    for (auto &timer : timers) {
        k_timer_stop(&timer);
    }
    EXPECT_EQ(violations.load(), 0);
    // These two bounds keep the test from passing emptily, with hardly any locked window or with
    // timers that never ran.
    EXPECT_GT(windows, 10);
    EXPECT_GT(expiries.load(), 100);
    EXPECT_FALSE(k_is_in_isr());
}

TEST_F(VirtualClock, MutexIsReentrantForItsOwnerOnly) {
    static struct k_mutex mutex;
    k_mutex_init(&mutex);
    ASSERT_EQ(k_mutex_lock(&mutex, K_FOREVER), 0);
    // The owner's second lock succeeds without waiting, but it has to be matched by a second
    // unlock below before another thread can get the mutex.
    ASSERT_EQ(k_mutex_lock(&mutex, K_NO_WAIT), 0);
    static int other_result[3];
    struct k_thread thread;
    k_thread_stack_t *stack = k_thread_stack_alloc(4096, 0);
    k_thread_create(&thread, stack, 4096, [](void *, void *, void *) {
        other_result[0] = k_mutex_lock(&mutex, K_NO_WAIT);
        other_result[1] = k_mutex_unlock(&mutex);
        // Waits until the main thread lets go.
        other_result[2] = k_mutex_lock(&mutex, K_SECONDS(5));
        k_mutex_unlock(&mutex);
    }, nullptr, nullptr, nullptr, 5, 0, K_NO_WAIT);
    // The sleep lets the other thread make its two refused calls and block in the third. Were the
    // mutex released earlier, its first try could succeed.
    k_sleep(K_MSEC(10));
    EXPECT_EQ(k_mutex_unlock(&mutex), 0);
    EXPECT_EQ(k_mutex_unlock(&mutex), 0);
    // The join comes before the stack is freed and before the results are read, as the thread uses
    // both until it ends.
    EXPECT_EQ(k_thread_join(&thread, K_SECONDS(10)), 0);
    k_thread_stack_free(stack);
    EXPECT_EQ(other_result[0], -Z_EBUSY);
    EXPECT_EQ(other_result[1], -Z_EPERM);
    EXPECT_EQ(other_result[2], 0);
    // By now nobody holds the mutex, which gives a different error from the -Z_EPERM that the
    // other thread got for unlocking someone else's.
    EXPECT_EQ(k_mutex_unlock(&mutex), -Z_EINVAL);
}

TEST_F(VirtualClock, ByteQueueFillsDrainsAndTimesOut) {
    char buffer[4];
    struct k_msgq queue;
    // Four messages of one byte each fill the buffer exactly, so the fifth put is refused and
    // leaves the count at 4.
    k_msgq_init(&queue, buffer, 1, 4);
    for (char c = 'a'; c < 'e'; c++) {
        EXPECT_EQ(k_msgq_put(&queue, &c, K_NO_WAIT), 0);
    }
    char extra = 'x';
    EXPECT_NE(k_msgq_put(&queue, &extra, K_NO_WAIT), 0);
    EXPECT_EQ(k_msgq_num_used_get(&queue), 4u);
    char c;
    EXPECT_EQ(k_msgq_get(&queue, &c, K_NO_WAIT), 0);
    EXPECT_EQ(c, 'a');
    k_msgq_purge(&queue);
    EXPECT_EQ(k_msgq_num_used_get(&queue), 0u);
    int64_t before = k_uptime_ticks();
    EXPECT_EQ(k_msgq_get(&queue, &c, K_MSEC(100)), -Z_EAGAIN);
    EXPECT_GE(k_uptime_ticks() - before, 1000);
}

TEST_F(VirtualClock, BytesPutFromAnInterruptReachAWaitingGet) {
    static char buffer[8];
    static struct k_msgq queue;
    k_msgq_init(&queue, buffer, 1, 8);
    sim_isr_post_at(k_uptime_ticks() + 500, [] {
        char c = 'k';
        k_msgq_put(&queue, &c, K_NO_WAIT);
    });
    char c = 0;
    int64_t before = k_uptime_ticks();
    EXPECT_EQ(k_msgq_get(&queue, &c, K_FOREVER), 0);
    EXPECT_EQ(c, 'k');
    // The put is scheduled before the first reading, so one of its 500 ticks may already have
    // passed.
    EXPECT_GE(k_uptime_ticks() - before, 499);
    EXPECT_LE(k_uptime_ticks() - before, 503);
}

TEST_F(VirtualClock, SlabHandsOutEachBlockOnce) {
    static uint64_t storage[4][2];
    struct k_mem_slab slab;
    // Each block is one row of storage, two 64-bit words or 16 bytes, and there are four of them.
    ASSERT_EQ(k_mem_slab_init(&slab, storage, sizeof storage[0], 4), 0);
    void *blocks[4];
    for (void *&b : blocks) {
        ASSERT_EQ(k_mem_slab_alloc(&slab, &b, K_NO_WAIT), 0);
    }
    void *none;
    // An empty slab gives two errors: -Z_ENOMEM when the caller will not wait, -Z_EAGAIN when a
    // wait ran out.
    EXPECT_EQ(k_mem_slab_alloc(&slab, &none, K_NO_WAIT), -Z_ENOMEM);
    EXPECT_EQ(k_mem_slab_alloc(&slab, &none, K_MSEC(1)), -Z_EAGAIN);
    k_mem_slab_free(&slab, blocks[2]);
    EXPECT_EQ(k_mem_slab_alloc(&slab, &none, K_NO_WAIT), 0);
    // Just one block was free, so the slab has to hand out that very one.
    EXPECT_EQ(none, blocks[2]);
}

TEST_F(VirtualClock, PollSignalRaisedFromAnInterrupt) {
    static struct k_poll_signal signal;
    k_poll_signal_init(&signal);
    // The signal comes after 20 ticks, or 2 ms, well inside the poll's one second, so a result of
    // 0 means that the signal ended the wait.
    sim_isr_post_at(k_uptime_ticks() + 20, [] { k_poll_signal_raise(&signal, -5); });
    struct k_poll_event event;
    k_poll_event_init(&event, K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &signal);
    EXPECT_EQ(k_poll(&event, 1, K_SECONDS(1)), 0);
    unsigned int signaled;
    int result;
    k_poll_signal_check(&signal, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
}

TEST_F(VirtualClock, ThreadJoinAndStackBounds) {
    struct k_thread thread;
    static uintptr_t bounds[2];
    static int local_address;
    k_thread_stack_t *stack = k_thread_stack_alloc(8192, 0);
    k_thread_create(&thread, stack, 8192, [](void *, void *, void *) {
        int here;
        // The address of a local variable has to lie between the two bounds, which shows that the
        // port reports the stack of the calling thread and not that of the main one.
        local_address = (uintptr_t)&here >= (uintptr_t)port_stack_get_limit() &&
                        (uintptr_t)&here < (uintptr_t)port_stack_get_top();
        bounds[0] = (uintptr_t)port_stack_get_limit();
        bounds[1] = (uintptr_t)port_stack_get_top();
        k_sleep(K_MSEC(20));
    }, nullptr, nullptr, nullptr, 7, 0, K_NO_WAIT);
    // The thread sleeps 20 ms before it ends, so a join that does not wait finds it still alive.
    EXPECT_EQ(k_thread_join(&thread, K_NO_WAIT), -Z_EBUSY);
    EXPECT_EQ(k_thread_join(&thread, K_FOREVER), 0);
    k_thread_stack_free(stack);
    EXPECT_EQ(local_address, 1);
    EXPECT_LT(bounds[0], bounds[1]);
    EXPECT_EQ(k_thread_join(k_current_get(), K_NO_WAIT), -Z_EDEADLK);
    EXPECT_EQ(k_thread_priority_get(k_current_get()), 14);
}

}  // namespace
