// The port layer: start-up, the tick, sleeping and waking, stack bounds,
// the word kept across resets, and Zephyr's error numbers as exceptions.
#include "ports/zephyr/supervisor/port.h"

#include <cstdarg>

#include <zephyr/device.h>
#include <zephyr/drivers/retained_mem.h>
#include <zephyr/kernel.h>

#include "py/qnerrno.h"
#include "py/runtime.h"

// The lowest preemptible priority of the 15 the kernel is built with.
#define PORT_MAIN_THREAD_PRIORITY 14
// 1 ms at the kernel's 10,000 ticks per second.
#define PORT_TICK_PERIOD_TICKS 10

DEVICE_DT_DECLARE(retainedmem0);

static struct k_event main_needed;
static k_timeout_t next_timeout = K_FOREVER;
static k_timepoint_t next_timepoint = {UINT64_MAX};
static struct k_timer tick_timer;

// The supervisor's tick.  This board's supervisor may not need one yet; its
// own definition replaces this one.
__attribute__((weak)) void supervisor_tick(void) {}

static void _tick_function(struct k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

uint8_t port_init(void) {
    k_thread_priority_set(k_current_get(), PORT_MAIN_THREAD_PRIORITY);
    k_timer_init(&tick_timer, _tick_function, nullptr);
    k_event_init(&main_needed);
    next_timeout = K_FOREVER;
    next_timepoint = {UINT64_MAX};
    return 0;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t t = k_uptime_ticks();
    // 1/32768-second units; the division rounds towards minus infinity.
    int64_t x = t * 32768 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = (uint8_t)(x & 31);
    }
    return (uint64_t)(x >> 5);
}

void port_enable_tick(void) {
    k_timer_start(&tick_timer, K_TICKS(PORT_TICK_PERIOD_TICKS), K_TICKS(PORT_TICK_PERIOD_TICKS));
}

void port_disable_tick(void) { k_timer_stop(&tick_timer); }

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t kernel_ticks = ((int64_t)ticks * CONFIG_SYS_CLOCK_TICKS_PER_SEC) >> 10;
    k_timeout_t deadline = K_TIMEOUT_ABS_TICKS(k_uptime_ticks() + kernel_ticks);
    k_timepoint_t timepoint = sys_timepoint_calc(deadline);
    if (sys_timepoint_cmp(timepoint, next_timepoint) < 0) {
        next_timeout = deadline;
        next_timepoint = timepoint;
    }
}

// Bits are cleared only after the wait has seen them, so a wake posted
// between the caller's last look for work and this wait is not lost: the
// wait returns at once instead.
void port_idle_until_interrupt(void) {
    k_event_wait(&main_needed, 0xFFFFFFFFu, false, next_timeout);
    k_event_clear(&main_needed, 0xFFFFFFFFu);
    next_timeout = K_FOREVER;
    next_timepoint = {UINT64_MAX};
}

void port_wake_main_task(void) { k_event_post(&main_needed, 1); }

uint32_t *port_stack_get_limit(void) { return (uint32_t *)k_current_get()->stack_info.start; }

uint32_t *port_stack_get_top(void) {
    const struct k_thread_stack_info *info = &k_current_get()->stack_info;
    return (uint32_t *)(info->start + info->size - info->delta);
}

// The saved word lives in retained memory, which the simulated board keeps
// beside its flash image, so a reset into safe mode keeps its reason and
// the next start sees it once.
uint32_t port_get_saved_word(void) {
    const struct device *dev = DEVICE_DT_GET(DT_NODELABEL(retainedmem0));
    uint32_t word = 0;
    if (!device_is_ready(dev) || retained_mem_read(dev, 0, (uint8_t *)&word, sizeof(word)) != 0) {
        return 0;
    }
    return word;
}

void port_set_saved_word(uint32_t value) {
    const struct device *dev = DEVICE_DT_GET(DT_NODELABEL(retainedmem0));
    if (device_is_ready(dev)) {
        retained_mem_write(dev, 0, (const uint8_t *)&value, sizeof(value));
    }
}

bool port_boot_button_pressed(void) { return false; }

void port_log(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintk(fmt, args);
    va_end(args);
}

struct zephyr_error_name_t {
    int code;
    const char *name;
};

static const zephyr_error_name_t zephyr_error_names[] = {
    {QN_ENOTSUP, "ENOTSUP\n"},
    {QN_ENOTCONN, "ENOTCONN\n"},
    {QN_EISCONN, "EISCONN\n"},
    {QN_ENETRESET, "ENETRESET\n"},
    {QN_EADDRNOTAVAIL, "EADDRNOTAVAIL\n"},
    {QN_EPROTONOSUPPORT, "EPROTONOSUPPORT\n"},
    {QN_EMSGSIZE, "EMSGSIZE\n"},
    {QN_EDESTADDRREQ, "EDESTADDRREQ\n"},
    {QN_EALREADY, "EALREADY\n"},
    {QN_EADDRINUSE, "EADDRINUSE\n"},
    {QN_ENOSYS, "ENOSYS\n"},
    {QN_EINVAL, "EINVAL\n"},
    {QN_EIO, "EIO\n"},
};

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *name = nullptr;
    for (const zephyr_error_name_t &entry : zephyr_error_names) {
        if (-err == entry.code) {
            name = entry.name;
        }
    }
    if (name != nullptr) {
        printk("%s", name);
    } else {
        printk("Zephyr error %d\n", err);
    }
    qn_raise_OSError(err < 0 ? -err : err);
}
