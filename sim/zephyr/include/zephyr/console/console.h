// Stand-in for Zephyr's console: the simulated board's serial console is the
// host program's standard output and input.
#pragma once

#include <cstddef>
#include <sys/types.h>

int console_init(void);
ssize_t console_write(void *dummy, const void *buf, size_t size);
int console_getchar(void);
