// The kernel on the host: time, timers, events, threads, mutexes, slabs,
// poll signals and message queues over one lock and one condition.
//
// Accounting for the virtual clock: `running` counts the board's threads
// that are not waiting.  Whoever wakes a waiter counts it as running again
// at once, under the lock, so the clock never sees an idle board between a
// wake-up and the moment the woken thread gets the processor.
//
// With the virtual clock an instant is one batch: every timer and work item
// due then runs before any thread of the board goes on, as an interrupt
// preempts threads on the board.  A waiter woken while the batch runs (by a
// handler's post, or because its deadline is this instant) waits until the
// batch is over, so it never sees half of the instant's interrupts.
#include "sim/zephyr/sim_kernel.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

// Runs the board's kernel services as host code around one central wait. A blocking call takes
// kernel.lock, hands sim_wait a condition and an absolute deadline, and on success changes its
// object with the lock still held. A call that may satisfy a condition wakes the whole list of
// waiters, and they test their own conditions again. One interrupt thread, started on first need,
// fires timers and posted work and moves the virtual clock. A waiter record lives on the waiting
// thread's stack, so it must leave the list before sim_wait returns.
struct waiter_t {
    // Absolute tick on the kernel's clock, or SIM_NEVER for a wait without a time-out.
    int64_t deadline;
    // Set once per record by wake_waiter, so several wake-ups of one waiter raise the running
    // count by one.
    bool woken;
    bool outside;
};

struct isr_work_t {
    int64_t when;
    // Posting sequence number; it settles which of two items for the same tick runs first.
    uint64_t order;
    std::function<void()> fn;
};

// State shared by the services below. Everything here is changed with the lock held, and functions
// ending in _locked expect the caller to hold it.
struct kernel_t {
    std::mutex lock;
    std::condition_variable changed;
    // The interrupt thread sleeps on this one, while waiting threads sleep on the other. Code that
    // adds a timer or lowers the running count signals it so the next event is worked out anew.
    std::condition_variable clock_changed;
    std::vector<waiter_t *> waiters;
    // Starts at one for the main thread, which runs before anything could count it.
    int running = 1;
    // Waits that something outside the board may end. While there are any, the virtual clock does
    // not jump, even with no thread running.
    int outside_waits = 0;
    sim_clock_mode_t mode = SIM_CLOCK_REAL;
    int64_t virtual_now = 0;
    // Linked through the timers themselves, so a k_timer must stay in place for as long as it is
    // running.
    struct k_timer *timers = nullptr;
    std::vector<isr_work_t> work;
    uint64_t work_order = 0;
    // The interrupt thread is running the batch of the current instant.
    bool in_batch = false;
    bool started = false;
    bool stopping = false;
    std::thread interrupt_thread;
};

// Never destroyed: threads of the board may still use the kernel while the
// host program's static objects are torn down.
static kernel_t &kernel = *new kernel_t;

// Held by a thread inside irq_lock and by the interrupt thread during a handler, which keeps the
// two apart. It is recursive because irq_lock nests and a handler may call it too.
static std::recursive_mutex &irq_mutex = *new std::recursive_mutex;
static thread_local bool in_isr;
static thread_local unsigned int irq_depth;
static int sched_lock_count;

// Seconds and nanoseconds are converted apart. At 10000 ticks a second, for example, a tick is
// 100000 ns, so 2.5 s gives 20000 + 5000 = 25000 ticks.
static int64_t monotonic_ticks(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * CONFIG_SYS_CLOCK_TICKS_PER_SEC +
           now.tv_nsec / (1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC);
}

// Loading the program stands for the board's start-up.
static const int64_t start_ticks = monotonic_ticks();

// Turns a kernel tick into a host time for a timed wait. A tick already past gives the present
// moment. Because of the cap the wait may end before the deadline, so callers loop and look at the
// clock again.
static std::chrono::steady_clock::time_point real_time_of(int64_t ticks) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t wait_ticks = ticks - (monotonic_ticks() - start_ticks);
    if (wait_ticks < 0) {
        wait_ticks = 0;
    }
    // Bounded, so a far deadline never overflows the host clock.
    if (wait_ticks > (int64_t)CONFIG_SYS_CLOCK_TICKS_PER_SEC * 3600) {
        wait_ticks = (int64_t)CONFIG_SYS_CLOCK_TICKS_PER_SEC * 3600;
    }
    return std::chrono::steady_clock::now() + std::chrono::microseconds(wait_ticks * 1000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC);
}

// Gives back the running count that sim_wait took when the thread went to wait. The caller holds
// the lock and must notify kernel.changed itself, since this only marks the record.
static void wake_waiter(waiter_t *w) {
    if (!w->woken) {
        w->woken = true;
        kernel.running++;
    }
}

// Covers posted work as well as timers, but not the deadlines of waiters; the interrupt thread
// adds those itself. With both lists empty the answer is SIM_NEVER.
static int64_t earliest_timer_locked(void) {
    int64_t earliest = SIM_NEVER;
    for (struct k_timer *t = kernel.timers; t != nullptr; t = t->next) {
        if (t->expiry < earliest) {
            earliest = t->expiry;
        }
    }
    for (const isr_work_t &w : kernel.work) {
        if (w.when < earliest) {
            earliest = w.when;
        }
    }
    return earliest;
}

// Walks the links by address, so the head needs no case of its own. A timer that is not in the
// list is just marked as stopped.
static void unlink_timer(struct k_timer *timer) {
    for (struct k_timer **p = &kernel.timers; *p != nullptr; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    }
    timer->running = false;
    timer->next = nullptr;
}

// Runs fn as an interrupt: with the priority mask taken, so no thread of
// the board is inside irq_lock meanwhile.
static void run_as_interrupt(std::unique_lock<std::mutex> &lock, const std::function<void()> &fn) {
    if (kernel.mode == SIM_CLOCK_VIRTUAL) {
        kernel.in_batch = true;
    }
    // The handler may call kernel services, which take this lock themselves, and it is not
    // recursive. It is also released before irq_mutex is taken: a thread that masks interrupts may
    // be calling a service, and holding both in the opposite order would deadlock.
    lock.unlock();
    irq_mutex.lock();
    in_isr = true;
    fn();
    in_isr = false;
    irq_mutex.unlock();
    lock.lock();
}

// Fires whatever is due at the current time; true when anything ran.
static bool fire_due(std::unique_lock<std::mutex> &lock) {
    int64_t now = sim_now_locked();
    // Work items first, in the order they were posted.
    size_t best = kernel.work.size();
    // Finds the earliest due item, with posting order breaking ties. At tick 6, with items (when
    // 5, order 2), (5, 1) and (7, 0), the second is chosen and the third is not yet due.
    for (size_t i = 0; i < kernel.work.size(); i++) {
        const isr_work_t &w = kernel.work[i];
        if (w.when <= now && (best == kernel.work.size() || w.when < kernel.work[best].when ||
                              (w.when == kernel.work[best].when && w.order < kernel.work[best].order))) {
            best = i;
        }
    }
    if (best < kernel.work.size()) {
        // Taken out of the list before it runs, since the handler may post more work and so move
        // the vector's elements.
        std::function<void()> fn = std::move(kernel.work[best].fn);
        kernel.work.erase(kernel.work.begin() + (ptrdiff_t)best);
        run_as_interrupt(lock, fn);
        return true;
    }
    struct k_timer *due = nullptr;
    for (struct k_timer *t = kernel.timers; t != nullptr; t = t->next) {
        // The strict comparison leaves a tie with the timer nearer the head, which is the one
        // started last.
        if (t->expiry <= now && (due == nullptr || t->expiry < due->expiry)) {
            due = t;
        }
    }
    if (due == nullptr) {
        return false;
    }
    due->status++;
    // The callback is read and the timer rearmed or unlinked before the handler runs, so a handler
    // that stops or restarts its own timer has the last word.
    k_timer_expiry_t fn = due->expiry_fn;
    if (due->period > 0) {
        // Counts from the planned expiry, not from now, so periods do not drift. With period 10,
        // expiry 100 and now 135, the real clock goes on at 145, while the virtual clock also
        // fires 110, 120 and 130, one per call.
        due->expiry += due->period;
        if (due->expiry <= now && kernel.mode == SIM_CLOCK_REAL) {
            // A host that fell behind skips expiries instead of piling them up.
            due->expiry = now + due->period;
        }
    } else {
        unlink_timer(due);
    }
    // Threads woken here still need the lock. With the virtual clock and a callback, the batch
    // flag is set before the lock is released, so they stay held until the batch ends.
    sim_wake_all_locked();
    if (fn != nullptr) {
        run_as_interrupt(lock, [fn, due] { fn(due); });
    }
    return true;
}

void set_current_thread_interrupt(void);

// Each pass does the first thing that applies: fire something due, close the batch, sleep, wake
// expired waiters, or move the virtual clock. After any of the middle steps it starts over, since
// the state may have changed.
static void interrupt_thread_main(void) {
    // Interrupts run in a context of their own, never the main thread's.
    set_current_thread_interrupt();
    std::unique_lock<std::mutex> lock(kernel.lock);
    while (!kernel.stopping) {
        if (fire_due(lock)) {
            continue;
        }
        // Nothing more is due, so the batch is over. Waiters already marked as woken sleep on
        // until this notification lets them look again.
        if (kernel.in_batch) {
            kernel.in_batch = false;
            kernel.changed.notify_all();
        }
        int64_t next = earliest_timer_locked();
        // With the real clock, threads time out by themselves in sim_wait, so only timers and work
        // matter here. A new one signals clock_changed and cuts the sleep short.
        if (kernel.mode == SIM_CLOCK_REAL) {
            if (next == SIM_NEVER) {
                kernel.clock_changed.wait(lock);
            } else {
                kernel.clock_changed.wait_until(lock, real_time_of(next));
            }
            continue;
        }
        // Timers due at this instant have run; now the waiters whose time
        // has come wake, so a wait that ends when a timer fires sees it.
        bool woke = false;
        for (waiter_t *w : kernel.waiters) {
            if (!w->woken && w->deadline <= kernel.virtual_now) {
                wake_waiter(w);
                woke = true;
            }
        }
        if (woke) {
            kernel.changed.notify_all();
            continue;
        }
        // Threads just woken are already counted as running, so time stands still until they wait
        // again or end.
        if (kernel.running > 0 || kernel.outside_waits > 0) {
            kernel.clock_changed.wait(lock);
            continue;
        }
        // Every thread of the board waits: the next thing to happen is the
        // earliest timer or time-out.
        for (waiter_t *w : kernel.waiters) {
            if (!w->woken && w->deadline < next) {
                next = w->deadline;
            }
        }
        if (next == SIM_NEVER) {
            kernel.clock_changed.wait(lock);
            continue;
        }
        // The jump only sets the time; the next passes do the work. At tick 100, with a timer at
        // 150 and a waiter due at 120, the clock moves to 120, the waiter is woken, and the timer
        // stays pending.
        if (next > kernel.virtual_now) {
            kernel.virtual_now = next;
        }
    }
}

// The new thread first blocks on the lock the caller holds, so it sees the caller's change
// complete.
static void start_locked(void) {
    if (!kernel.started) {
        kernel.started = true;
        kernel.interrupt_thread = std::thread(interrupt_thread_main);
    }
}

// Stores the mode and nothing else: virtual_now keeps its value and a sleeping interrupt thread is
// not woken. It belongs before the first wait or timer.
void sim_clock_set_mode(sim_clock_mode_t mode) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.mode = mode;
}

sim_clock_mode_t sim_clock_mode(void) { return kernel.mode; }

std::mutex &sim_kernel_mutex(void) { return kernel.lock; }

// Ticks since the program was loaded, or the virtual time, which starts at 0.
int64_t sim_now_locked(void) {
    if (kernel.mode == SIM_CLOCK_VIRTUAL) {
        return kernel.virtual_now;
    }
    return monotonic_ticks() - start_ticks;
}

// Brings the three kinds of time-out to one absolute tick: forever, an absolute tick, or a span
// from now. K_TICK_ABS both encodes and decodes an absolute tick.
int64_t sim_deadline_locked(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return SIM_NEVER;
    }
    if (timeout.ticks <= K_TICK_ABS(0)) {
        return K_TICK_ABS(timeout.ticks);
    }
    return sim_now_locked() + timeout.ticks;
}

// Waits until ready() holds or the deadline passes, with the kernel lock held on entry and on
// return. The condition is tested under that lock, so after true the caller can act on it before
// another thread does. It is tested before the deadline, so a condition met at the last instant
// still counts, and a zero time-out is a plain test.
bool sim_wait(std::unique_lock<std::mutex> &lock, const std::function<bool()> &ready, int64_t deadline,
              bool outside) {
    start_locked();
    while (!ready()) {
        if (sim_now_locked() >= deadline) {
            return false;
        }
        waiter_t w = {deadline, false, outside};
        kernel.waiters.push_back(&w);
        // This may have been the last running thread, so the interrupt thread is notified below to
        // see whether the virtual clock can move.
        kernel.running--;
        if (outside) {
            kernel.outside_waits++;
        }
        kernel.clock_changed.notify_all();
        // A thread that masks interrupts is not held back by them: the
        // batch could not finish before it unmasks.
        while (!w.woken || (kernel.in_batch && irq_depth == 0 && !in_isr)) {
            // The thread ends its own timed wait with the real clock. With the virtual clock the
            // interrupt thread compares the deadline and marks the record.
            if (kernel.mode == SIM_CLOCK_REAL && deadline != SIM_NEVER) {
                kernel.changed.wait_until(lock, real_time_of(deadline));
                if (sim_now_locked() >= deadline) {
                    // Needed even though the thread is awake already: it restores the running
                    // count and ends the inner loop.
                    wake_waiter(&w);
                }
            } else {
                kernel.changed.wait(lock);
            }
        }
        if (outside) {
            kernel.outside_waits--;
        }
        for (size_t i = 0; i < kernel.waiters.size(); i++) {
            if (kernel.waiters[i] == &w) {
                kernel.waiters.erase(kernel.waiters.begin() + (ptrdiff_t)i);
                break;
            }
        }
    }
    return true;
}

// Waiters are not sorted by the object they wait for. All of them wake, and those whose condition
// does not hold go back to waiting with a new record.
void sim_wake_all_locked(void) {
    for (waiter_t *w : kernel.waiters) {
        wake_waiter(w);
    }
    kernel.changed.notify_all();
    kernel.clock_changed.notify_all();
}

void sim_wake_all(void) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    sim_wake_all_locked();
}

// A tick already past is allowed; the item then runs as soon as the interrupt thread gets to it,
// before items with a later tick.
void sim_isr_post_at(int64_t when, std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    start_locked();
    kernel.work.push_back({when, kernel.work_order++, std::move(fn)});
    kernel.clock_changed.notify_all();
}

void sim_isr_post(std::function<void()> fn) {
    int64_t now;
    {
        // The lock is released again before posting, because sim_isr_post_at takes it itself. If
        // time moves in between, the item is simply due at once.
        std::lock_guard<std::mutex> guard(kernel.lock);
        now = sim_now_locked();
    }
    sim_isr_post_at(now, std::move(fn));
}

// Counts the calling host thread as one of the board's, which holds the virtual clock while it
// runs. Each call needs a matching sim_thread_detach, or the clock never jumps again.
void sim_thread_attach(void) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.running++;
}

void sim_thread_detach(void) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.running--;
    kernel.clock_changed.notify_all();
}

// For a thread about to block in a host call rather than in sim_wait. The count of outside waits
// keeps the clock from jumping meanwhile, so there is nothing to notify. Pair it with
// sim_outside_wait_end.
void sim_outside_wait_begin(void) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.running--;
    kernel.outside_waits++;
}

void sim_outside_wait_end(void) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.running++;
    kernel.outside_waits--;
}

// Does nothing if the interrupt thread was not started or a stop is already under way. Timers and
// work still pending are not run.
void sim_kernel_stop(void) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    if (!kernel.started || kernel.stopping) {
        return;
    }
    kernel.stopping = true;
    kernel.clock_changed.notify_all();
    // The interrupt thread needs the lock to leave its wait and see the flag, so joining with it
    // held would deadlock.
    lock.unlock();
    if (kernel.interrupt_thread.get_id() != std::this_thread::get_id()) {
        kernel.interrupt_thread.join();
    } else {
        // Reached when a handler calls this: a thread cannot join itself.
        kernel.interrupt_thread.detach();
    }
}

// Memory.

void *k_malloc(size_t size) { return malloc(size); }

void k_free(void *ptr) { free(ptr); }

void *k_realloc(void *ptr, size_t size) { return realloc(ptr, size); }

// Time.

int64_t k_uptime_ticks(void) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    if (kernel.mode == SIM_CLOCK_VIRTUAL) {
        // A thread that only watches the clock must still see it move, or a
        // busy wait would never end; each look costs one tick.
        kernel.virtual_now++;
        if (earliest_timer_locked() <= kernel.virtual_now) {
            kernel.clock_changed.notify_all();
        }
        return kernel.virtual_now;
    }
    return monotonic_ticks() - start_ticks;
}

// With the virtual clock this costs a tick too, as it reads the time through k_uptime_ticks.
// Fractions are cut off: at 10000 ticks a second, 25 ticks are 2 ms.
int64_t k_uptime_get(void) { return k_uptime_ticks() * 1000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC; }

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    int64_t deadline = sim_deadline_locked(timeout);
    // UINT64_MAX stands for no deadline, and sys_timepoint_timeout turns it back into K_FOREVER.
    return {deadline == SIM_NEVER ? UINT64_MAX : (uint64_t)deadline};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) {
        return K_FOREVER;
    }
    std::lock_guard<std::mutex> guard(kernel.lock);
    int64_t left = (int64_t)timepoint.tick - sim_now_locked();
    return K_TICKS(left);
}

int32_t k_sleep(k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    // The condition is never true, so wake-ups meant for others do not shorten the sleep; only the
    // deadline ends it.
    sim_wait(lock, [] { return false; }, sim_deadline_locked(timeout));
    return 0;
}

int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }

void k_busy_wait(uint32_t usec) {
    if (kernel.mode == SIM_CLOCK_VIRTUAL) {
        std::lock_guard<std::mutex> guard(kernel.lock);
        // Moves time instead of spinning, and the thread still counts as running. Part ticks are
        // lost: at 10000 ticks a second, 150 us is 1 tick and 50 us is none. The notification lets
        // timers that were passed over fire.
        kernel.virtual_now += (int64_t)usec * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000000;
        kernel.clock_changed.notify_all();
        return;
    }
    int64_t end = k_uptime_ticks() + (int64_t)usec * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000000;
    while (k_uptime_ticks() < end) {
    }
}

void k_yield(void) { std::this_thread::yield(); }

// Timers.

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    *timer = {};
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
}

void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    start_locked();
    // A running timer is restarted. Linking it a second time without this would make the list
    // loop.
    if (timer->running) {
        unlink_timer(timer);
    }
    int64_t expiry = sim_deadline_locked(duration);
    // A duration of forever leaves the timer stopped.
    if (expiry == SIM_NEVER) {
        return;
    }
    timer->expiry = expiry;
    // A period of zero or forever is stored as 0, which fire_due treats as a single expiry.
    timer->period = period.ticks > 0 && period.ticks != K_TICKS_FOREVER ? period.ticks : 0;
    timer->status = 0;
    timer->running = true;
    timer->next = kernel.timers;
    kernel.timers = timer;
    kernel.clock_changed.notify_all();
}

// The stop callback runs on the caller's thread, with the lock free, and only if the timer was
// running; a single-shot timer that has expired counts as stopped. A handler already under way is
// not waited for.
void k_timer_stop(struct k_timer *timer) {
    k_timer_stop_t stop_fn = nullptr;
    {
        std::lock_guard<std::mutex> guard(kernel.lock);
        if (!timer->running) {
            return;
        }
        unlink_timer(timer);
        stop_fn = timer->stop_fn;
        kernel.clock_changed.notify_all();
    }
    if (stop_fn != nullptr) {
        stop_fn(timer);
    }
}

// Expiries since the last call or start; reading sets the count back to zero.
uint32_t k_timer_status_get(struct k_timer *timer) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    uint32_t status = timer->status;
    timer->status = 0;
    return status;
}

k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    if (!timer->running) {
        return 0;
    }
    int64_t left = timer->expiry - sim_now_locked();
    // A timer that is due but has not fired yet gives 0 rather than a negative number.
    return left > 0 ? left : 0;
}

// Events.

void k_event_init(struct k_event *event) { event->events = 0; }

// Adds bits to those already set, while k_event_set replaces them all. Both return the bits from
// before the change.
uint32_t k_event_post(struct k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    uint32_t previous = event->events;
    event->events |= events;
    sim_wake_all_locked();
    return previous;
}

uint32_t k_event_set(struct k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    uint32_t previous = event->events;
    event->events = events;
    sim_wake_all_locked();
    return previous;
}

uint32_t k_event_clear(struct k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    uint32_t previous = event->events;
    event->events &= ~events;
    // Tells which of the given bits were set before. No one is woken, since waits here are for set
    // bits and clearing cannot satisfy them.
    return previous & events;
}

uint32_t k_event_test(struct k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    return event->events & events;
}

// Any one of the requested bits ends the wait. With 0110 set and 0011 asked for, the answer is
// 0010. The bits stay set afterwards, and a time-out returns 0.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    if (reset) {
        // Clears all bits, not just the requested ones, so only posts from now on count.
        event->events = 0;
    }
    if (!sim_wait(lock, [&] { return (event->events & events) != 0; }, sim_deadline_locked(timeout))) {
        return 0;
    }
    return event->events & events;
}

// Threads.

static thread_local struct k_thread *current_thread;
// The main thread's record: priority and stack come from the host thread.
static struct k_thread main_thread_record = {nullptr, 0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr, false};
// The interrupt thread's, so an interrupt never passes for the main thread.
static struct k_thread interrupt_thread_record = {nullptr, -1, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr, false};

// Describes the calling thread's stack, so it must run on the thread whose record it fills. If the
// host gives no answer, the record stays as it was.
static void fill_stack_info(struct k_thread *thread) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *address;
        size_t size;
        if (pthread_attr_getstack(&attr, &address, &size) == 0) {
            thread->stack_info.start = (uintptr_t)address;
            thread->stack_info.size = size;
            thread->stack_info.delta = 0;
        }
        pthread_attr_destroy(&attr);
    }
}

void set_current_thread_interrupt(void) {
    current_thread = &interrupt_thread_record;
    fill_stack_info(current_thread);
}

// First code on a new board thread. It sets the thread's own record before entry runs, so
// k_current_get finds it.
static void *thread_trampoline(void *arg) {
    struct k_thread *thread = (struct k_thread *)arg;
    current_thread = thread;
    fill_stack_info(thread);
    thread->entry(thread->p1, thread->p2, thread->p3);
    std::lock_guard<std::mutex> guard(kernel.lock);
    thread->done = true;
    // Balances the count k_thread_create raised, and the wake-up below lets k_thread_join see the
    // done flag.
    kernel.running--;
    sim_wake_all_locked();
    return nullptr;
}

k_tid_t k_current_get(void) {
    // Created threads and the interrupt thread set their record at the start, so a host thread
    // without one is taken for the main thread.
    if (current_thread == nullptr) {
        current_thread = &main_thread_record;
        fill_stack_info(current_thread);
    }
    return current_thread;
}

int k_thread_priority_get(k_tid_t thread) { return thread->priority; }

// Recorded for k_thread_priority_get only; host scheduling does not change.
void k_thread_priority_set(k_tid_t thread, int priority) { thread->priority = priority; }

k_thread_stack_t *k_thread_stack_alloc(size_t size, int flags) {
    (void)flags;
    // Only a small token holding the size. The host provides the real stack when the thread is
    // created.
    size_t *block = (size_t *)malloc(sizeof(size_t));
    if (block != nullptr) {
        *block = size;
    }
    return (k_thread_stack_t *)block;
}

int k_thread_stack_free(k_thread_stack_t *stack) {
    free(stack);
    return 0;
}

// The thread starts at once, whatever the delay. The record must outlive the thread, which reads
// its entry point and arguments from it.
k_tid_t k_thread_create(struct k_thread *thread, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int priority, uint32_t options,
                        k_timeout_t delay) {
    (void)stack;
    (void)options;
    (void)delay;
    *thread = {};
    thread->priority = priority;
    thread->entry = entry;
    thread->p1 = p1;
    thread->p2 = p2;
    thread->p3 = p3;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Host frames are larger than the board's; the stack is at least what
    // the host needs to run anything at all.
    size_t host_size = stack_size < 256 * 1024 ? 256 * 1024 : stack_size;
    pthread_attr_setstacksize(&attr, host_size);
    {
        std::lock_guard<std::mutex> guard(kernel.lock);
        // Counted before the thread exists; otherwise the virtual clock could see an idle board
        // and jump before the new thread has run.
        kernel.running++;
    }
    pthread_t *handle = (pthread_t *)malloc(sizeof(pthread_t));
    thread->host = handle;
    if (handle == nullptr || pthread_create(handle, &attr, thread_trampoline, thread) != 0) {
        std::lock_guard<std::mutex> guard(kernel.lock);
        // No thread will come to lower the count, so it is taken back here.
        kernel.running--;
        thread->done = true;
    }
    pthread_attr_destroy(&attr);
    return thread;
}

// Zero time-out on a live thread gives -Z_EBUSY, an expired wait -Z_EAGAIN, and joining oneself
// -Z_EDEADLK.
int k_thread_join(struct k_thread *thread, k_timeout_t timeout) {
    if (thread == k_current_get()) {
        return -Z_EDEADLK;
    }
    {
        std::unique_lock<std::mutex> lock(kernel.lock);
        if (!thread->done && timeout.ticks == 0) {
            return -Z_EBUSY;
        }
        if (!sim_wait(lock, [thread] { return thread->done; }, sim_deadline_locked(timeout))) {
            return -Z_EAGAIN;
        }
    }
    // The done flag is set while the host thread still has to return, so that thread is joined as
    // well. Clearing the handle makes a later join return 0 without touching it again.
    if (thread->host != nullptr) {
        pthread_join(*(pthread_t *)thread->host, nullptr);
        free(thread->host);
        thread->host = nullptr;
    }
    return 0;
}

// Mutexes and locks.

int k_mutex_init(struct k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

// The owner may lock again and must unlock as often. When the mutex comes free, the first waiter
// to get the kernel lock takes it, whatever its priority.
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    k_tid_t self = k_current_get();
    std::unique_lock<std::mutex> lock(kernel.lock);
    if (mutex->owner == self) {
        mutex->lock_count++;
        return 0;
    }
    if (mutex->owner != nullptr && timeout.ticks == 0) {
        return -Z_EBUSY;
    }
    if (!sim_wait(lock, [mutex] { return mutex->owner == nullptr; }, sim_deadline_locked(timeout))) {
        return -Z_EAGAIN;
    }
    mutex->owner = self;
    mutex->lock_count = 1;
    return 0;
}

int k_mutex_unlock(struct k_mutex *mutex) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    if (mutex->lock_count == 0) {
        return -Z_EINVAL;
    }
    if (mutex->owner != k_current_get()) {
        return -Z_EPERM;
    }
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        sim_wake_all_locked();
    }
    return 0;
}

// The host schedules its threads itself; the count only keeps the pairs
// honest.
void k_sched_lock(void) { __atomic_add_fetch(&sched_lock_count, 1, __ATOMIC_SEQ_CST); }

void k_sched_unlock(void) { __atomic_sub_fetch(&sched_lock_count, 1, __ATOMIC_SEQ_CST); }

bool k_is_in_isr(void) { return in_isr; }

// The key is the depth before this call: 0 for the outermost lock, 1 for the next. Passing 0 to
// irq_unlock at depth 2 releases both levels. While a thread holds the mask, handlers wait.
unsigned int irq_lock(void) {
    irq_mutex.lock();
    return irq_depth++;
}

void irq_unlock(unsigned int key) {
    // Unlocking restores the level the key was taken at.
    while (irq_depth > key) {
        irq_depth--;
        irq_mutex.unlock();
    }
}

// Memory slabs.

int k_mem_slab_init(struct k_mem_slab *slab, void *buffer, size_t block_size, uint32_t num_blocks) {
    // A free block stores the link to the next one in its first bytes, so it must be large enough
    // for a pointer.
    if (block_size < sizeof(void *) || buffer == nullptr) {
        return -Z_EINVAL;
    }
    slab->buffer = (char *)buffer;
    slab->block_size = block_size;
    slab->num_blocks = num_blocks;
    slab->num_used = 0;
    slab->free_list = nullptr;
    // Runs backwards so the first block ends up at the head. Three blocks of 32 bytes are linked
    // at offsets 64, 32, 0 and handed out from 0 upwards.
    for (uint32_t i = num_blocks; i > 0; i--) {
        void *block = slab->buffer + (size_t)(i - 1) * block_size;
        *(void **)block = slab->free_list;
        slab->free_list = block;
    }
    return 0;
}

int k_mem_slab_alloc(struct k_mem_slab *slab, void **mem, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    if (slab->free_list == nullptr && timeout.ticks == 0) {
        *mem = nullptr;
        return -Z_ENOMEM;
    }
    if (!sim_wait(lock, [slab] { return slab->free_list != nullptr; }, sim_deadline_locked(timeout))) {
        *mem = nullptr;
        return -Z_EAGAIN;
    }
    *mem = slab->free_list;
    // The link is read before the caller owns the block and can overwrite it.
    slab->free_list = *(void **)slab->free_list;
    slab->num_used++;
    return 0;
}

void k_mem_slab_free(struct k_mem_slab *slab, void *mem) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    *(void **)mem = slab->free_list;
    // The freed block becomes the head, so it is the next one handed out. Its first bytes now hold
    // the link.
    slab->free_list = mem;
    slab->num_used--;
    sim_wake_all_locked();
}

uint32_t k_mem_slab_num_used_get(struct k_mem_slab *slab) { return slab->num_used; }

uint32_t k_mem_slab_num_free_get(struct k_mem_slab *slab) { return slab->num_blocks - slab->num_used; }

// Poll signals.

void k_poll_signal_init(struct k_poll_signal *sig) {
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(struct k_poll_signal *sig) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    sig->signaled = 0;
}

void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    *signaled = sig->signaled;
    *result = sig->result;
}

// The signal stays raised until it is reset, and raising it again replaces the result.
int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    sig->result = result;
    sig->signaled = 1;
    sim_wake_all_locked();
    return 0;
}

void k_poll_event_init(struct k_poll_event *event, uint32_t type, int mode, void *obj) {
    (void)mode;
    event->type = type;
    event->state = K_POLL_STATE_NOT_READY;
    event->signal = (struct k_poll_signal *)obj;
}

int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    // Goes through all events without stopping at the first, so each raised signal is marked.
    // Neither the signals nor the event states are cleared here; the caller does that before
    // polling again.
    auto any = [events, num_events] {
        bool found = false;
        for (int i = 0; i < num_events; i++) {
            if (events[i].type == K_POLL_TYPE_SIGNAL && events[i].signal->signaled) {
                events[i].state = K_POLL_STATE_SIGNALED;
                found = true;
            }
        }
        return found;
    };
    return sim_wait(lock, any, sim_deadline_locked(timeout)) ? 0 : -Z_EAGAIN;
}

// Message queues.

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    msgq->buffer = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->read_index = 0;
    msgq->used_msgs = 0;
}

int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    // A full queue gives -Z_ENOMSG when the caller will not wait and -Z_EAGAIN when the wait runs
    // out; k_msgq_get does the same for an empty one.
    if (msgq->used_msgs == msgq->max_msgs && timeout.ticks == 0) {
        return -Z_ENOMSG;
    }
    if (!sim_wait(lock, [msgq] { return msgq->used_msgs < msgq->max_msgs; }, sim_deadline_locked(timeout))) {
        return -Z_EAGAIN;
    }
    // The first slot after the stored messages, wrapping at the end. With 4 slots, read index 3
    // and 2 messages in slots 3 and 0, the new one goes to (3 + 2) % 4 = 1.
    uint32_t slot = (msgq->read_index + msgq->used_msgs) % msgq->max_msgs;
    memcpy(msgq->buffer + (size_t)slot * msgq->msg_size, data, msgq->msg_size);
    msgq->used_msgs++;
    sim_wake_all_locked();
    return 0;
}

int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(kernel.lock);
    if (msgq->used_msgs == 0 && timeout.ticks == 0) {
        return -Z_ENOMSG;
    }
    if (!sim_wait(lock, [msgq] { return msgq->used_msgs > 0; }, sim_deadline_locked(timeout))) {
        return -Z_EAGAIN;
    }
    memcpy(data, msgq->buffer + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
    msgq->read_index = (msgq->read_index + 1) % msgq->max_msgs;
    msgq->used_msgs--;
    // The freed slot may be what a thread in k_msgq_put waits for.
    sim_wake_all_locked();
    return 0;
}

void k_msgq_purge(struct k_msgq *msgq) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    msgq->used_msgs = 0;
    msgq->read_index = 0;
    // Threads waiting in k_msgq_put now find room and store their messages in the emptied queue.
    sim_wake_all_locked();
}

uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    return msgq->used_msgs;
}

uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    return msgq->max_msgs - msgq->used_msgs;
}
