// The kernel services the firmware uses, as the stand-in provides them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/sys/printk.h>

#ifndef CONFIG_SYS_CLOCK_TICKS_PER_SEC
#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 10000
#endif

typedef int64_t k_ticks_t;

// The system library's allocator, which owns the memory the port does not
// hand to its own pools.
void *k_malloc(size_t size);
void k_free(void *ptr);
void *k_realloc(void *ptr, size_t size);

// Kernel ticks since start-up.
int64_t k_uptime_ticks(void);
