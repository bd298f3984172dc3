/*
 * Backs the kernel's allocator with the C heap and its tick count with the host's monotonic clock.
 */
#include <zephyr/kernel.h>

#include <cstdlib>
#include <ctime>

void *k_malloc(size_t size) { return malloc(size); }

void k_free(void *ptr) { free(ptr); }

void *k_realloc(void *ptr, size_t size) { return realloc(ptr, size); }

static int64_t monotonic_ticks(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // At the default rate a tick is 100000 ns, so 2.5 s gives 20000 + 5000 ticks.
    return (int64_t)now.tv_sec * CONFIG_SYS_CLOCK_TICKS_PER_SEC +
           now.tv_nsec / (1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC);
}

// Loading the program stands for the board's start-up.
static const int64_t start_ticks = monotonic_ticks();

int64_t k_uptime_ticks(void) { return monotonic_ticks() - start_ticks; }
