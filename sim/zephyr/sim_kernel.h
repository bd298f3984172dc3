// The stand-in's scheduler core, for the rest of the stand-in (not a Zephyr
// interface).
//
// One lock guards every kernel object.  A thread of the board that waits
// does so through sim_wait, which tells the clock that the thread is idle;
// with the virtual clock, time jumps to the next deadline as soon as every
// thread of the board is idle, so a program's delays cost no real time and
// every run gives the same trace.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include <zephyr/kernel.h>

// Error numbers as the board's C library numbers them.
enum {
    Z_EPERM = 1,
    Z_ENOENT = 2,
    Z_EIO = 5,
    Z_EAGAIN = 11,
    Z_ENOMEM = 12,
    Z_EBUSY = 16,
    Z_ENODEV = 19,
    Z_EINVAL = 22,
    Z_ENOSPC = 28,
    Z_EROFS = 30,
    Z_ENOMSG = 35,
    Z_EDEADLK = 45,
    Z_ENOSYS = 88,
    Z_EALREADY = 120,
    Z_ENOTSUP = 134,
};

constexpr int64_t SIM_NEVER = INT64_MAX;

enum sim_clock_mode_t { SIM_CLOCK_REAL, SIM_CLOCK_VIRTUAL };
// Chosen before the board starts; the default is real time.
void sim_clock_set_mode(sim_clock_mode_t mode);
sim_clock_mode_t sim_clock_mode(void);

std::mutex &sim_kernel_mutex(void);
// The uptime while holding the kernel lock.
int64_t sim_now_locked(void);
// Absolute deadline in kernel ticks of a time-out, SIM_NEVER for K_FOREVER.
int64_t sim_deadline_locked(k_timeout_t timeout);

// Waits (holding the kernel lock through lock) until ready() is true or the
// deadline passes; returns ready()'s last value.  An outside wait is one for
// the host (console input, a control command): while one is in progress the
// virtual clock stands still.
bool sim_wait(std::unique_lock<std::mutex> &lock, const std::function<bool()> &ready, int64_t deadline,
              bool outside = false);
// Wakes every waiter to look at its condition again (kernel lock held).
void sim_wake_all_locked(void);
// Takes the kernel lock and wakes every waiter: for the stand-in's host
// threads after they changed what a board thread waits for.
void sim_wake_all(void);

// Runs fn on the interrupt thread as soon as no thread holds irq_lock.
void sim_isr_post(std::function<void()> fn);
// Runs fn on the interrupt thread at the given uptime (kernel ticks).
void sim_isr_post_at(int64_t when, std::function<void()> fn);

// A thread of the host that stands for a thread of the board (the host's
// main thread is one from the start).
void sim_thread_attach(void);
void sim_thread_detach(void);

// Around a blocking wait for the host outside sim_wait (a read of the
// console): the thread is idle, and the virtual clock stands still.
void sim_outside_wait_begin(void);
void sim_outside_wait_end(void);

// Stops the interrupt thread; the board is off.
void sim_kernel_stop(void);
