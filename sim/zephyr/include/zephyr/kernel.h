// The kernel services the firmware uses, as the stand-in provides them.
//
// Kernel objects are plain records the caller owns; the stand-in keeps no
// pointer to one after the call that uses it returns, except for started
// timers, waiting threads and registered callbacks, which stay listed until
// stopped, woken or removed.  Every wait can end by timeout; handlers of
// timers and GPIO interrupts run on one interrupt thread that never runs
// while another thread holds irq_lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/sys/printk.h>

#ifndef CONFIG_SYS_CLOCK_TICKS_PER_SEC
#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 10000
#endif
#define CONFIG_NUM_PREEMPT_PRIORITIES 15

typedef int64_t k_ticks_t;

// Time-outs: K_NO_WAIT, K_FOREVER, relative ticks, or an absolute uptime
// encoded below K_TICKS_FOREVER as the kernel encodes it.
struct k_timeout_t {
    k_ticks_t ticks;
};
#define K_TICKS_FOREVER ((k_ticks_t)-1)
#define K_NO_WAIT (k_timeout_t{0})
#define K_FOREVER (k_timeout_t{K_TICKS_FOREVER})
#define K_TICKS(t) (k_timeout_t{(k_ticks_t)(t) < 0 ? 0 : (k_ticks_t)(t)})
#define K_MSEC(ms) K_TICKS((k_ticks_t)(ms) * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000)
#define K_USEC(us) K_TICKS((k_ticks_t)(us) * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000000)
#define K_SECONDS(s) K_MSEC((k_ticks_t)(s) * 1000)
#define K_TICK_ABS(t) (K_TICKS_FOREVER - 1 - (k_ticks_t)(t))
#define K_TIMEOUT_ABS_TICKS(t) (k_timeout_t{K_TICK_ABS((t) < 0 ? 0 : (t))})
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

// An absolute point in kernel time; UINT64_MAX stands for never.
struct k_timepoint_t {
    uint64_t tick;
};
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
static inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}

// The system library's allocator, which owns the memory the port does not
// hand to its own pools.
void *k_malloc(size_t size);
void k_free(void *ptr);
void *k_realloc(void *ptr, size_t size);

// Kernel ticks since start-up.
int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
void k_busy_wait(uint32_t usec);
void k_yield(void);

// Kernel timers.  The expiry function runs in interrupt context.
struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);
struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    int64_t expiry;
    int64_t period;
    uint32_t status;
    bool running;
    struct k_timer *next;
    void *user_data;
};
void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
// Expiries since the last call, and resets the count.
uint32_t k_timer_status_get(struct k_timer *timer);
k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer);

// Events: a word of bits posted from anywhere and waited for.
struct k_event {
    uint32_t events;
};
void k_event_init(struct k_event *event);
uint32_t k_event_post(struct k_event *event, uint32_t events);
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
// Waits until any of the bits is set, clearing every bit first when reset is
// true; returns the matching bits, 0 on timeout.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_test(struct k_event *event, uint32_t events);

// Threads.
typedef struct k_thread *k_tid_t;
typedef void (*k_thread_entry_t)(void *p1, void *p2, void *p3);
struct k_thread_stack_info {
    uintptr_t start;
    size_t size;
    // Bytes at the top set aside by the kernel.
    size_t delta;
};
struct k_thread {
    void *host;
    int priority;
    struct k_thread_stack_info stack_info;
    k_thread_entry_t entry;
    void *p1, *p2, *p3;
    bool done;
};
typedef uint8_t k_thread_stack_t;
k_tid_t k_current_get(void);
int k_thread_priority_get(k_tid_t thread);
void k_thread_priority_set(k_tid_t thread, int priority);
// A stack for k_thread_create; the stand-in's threads run on host stacks of
// the same size, so the block only carries the size.
k_thread_stack_t *k_thread_stack_alloc(size_t size, int flags);
int k_thread_stack_free(k_thread_stack_t *stack);
k_tid_t k_thread_create(struct k_thread *thread, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int priority, uint32_t options,
                        k_timeout_t delay);
// 0 once the thread has ended, -EAGAIN on timeout, -EBUSY for K_NO_WAIT on
// a running thread, -EDEADLK for the calling thread itself.
int k_thread_join(struct k_thread *thread, k_timeout_t timeout);

// Mutexes, re-entrant for their owner.
struct k_mutex {
    k_tid_t owner;
    uint32_t lock_count;
};
int k_mutex_init(struct k_mutex *mutex);
// 0 when locked; -EBUSY for K_NO_WAIT and -EAGAIN on timeout.
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0, or -EPERM when the caller is not the owner, -EINVAL when unlocked.
int k_mutex_unlock(struct k_mutex *mutex);

void k_sched_lock(void);
void k_sched_unlock(void);
bool k_is_in_isr(void);

// The priority mask: while any thread holds it the interrupt thread does
// not run.  Nestable; the key restores the previous level.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);

// Memory slabs: fixed-size blocks from a caller's buffer.
struct k_mem_slab {
    char *buffer;
    size_t block_size;
    uint32_t num_blocks;
    uint32_t num_used;
    void *free_list;
};
int k_mem_slab_init(struct k_mem_slab *slab, void *buffer, size_t block_size, uint32_t num_blocks);
// 0 with a block, -ENOMEM for K_NO_WAIT or -EAGAIN on timeout.
int k_mem_slab_alloc(struct k_mem_slab *slab, void **mem, k_timeout_t timeout);
void k_mem_slab_free(struct k_mem_slab *slab, void *mem);
uint32_t k_mem_slab_num_used_get(struct k_mem_slab *slab);
uint32_t k_mem_slab_num_free_get(struct k_mem_slab *slab);

// Poll signals, raised from any context.
struct k_poll_signal {
    unsigned int signaled;
    int result;
};
void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
int k_poll_signal_raise(struct k_poll_signal *sig, int result);
enum {
    K_POLL_TYPE_SIGNAL = 1,
    K_POLL_MODE_NOTIFY_ONLY = 0,
    K_POLL_STATE_NOT_READY = 0,
    K_POLL_STATE_SIGNALED = 1,
};
struct k_poll_event {
    struct k_poll_signal *signal;
    uint32_t type;
    uint32_t state;
};
void k_poll_event_init(struct k_poll_event *event, uint32_t type, int mode, void *obj);
// Waits until one of the signals is raised: 0, or -EAGAIN on timeout.
int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout);

// Message queues.
struct k_msgq {
    char *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t read_index;
    uint32_t used_msgs;
};
void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0, -ENOMSG when full and not waiting, -EAGAIN on timeout.
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
// 0, -ENOMSG when empty and not waiting, -EAGAIN on timeout.
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);
