// Stand-in for Zephyr's console: the simulated board's serial console is the
// host program's standard output and input.
#pragma once

#include <cstddef>
#include <sys/types.h>

int console_init(void);
ssize_t console_write(void *dummy, const void *buf, size_t size);
int console_getchar(void);
// The board has one console; the stand-in may send error output apart
// from it (the host's standard error under "korvane run").
ssize_t console_write_error(const void *buf, size_t size);

// The interrupt character (Ctrl-C) reaches the firmware through this
// callback, called at interrupt level: on the host, when the terminal sends
// the interrupt signal.
void console_set_interrupt_callback(void (*callback)(void));
