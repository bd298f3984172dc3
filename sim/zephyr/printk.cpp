/*
 * Formats kernel messages to standard error, with printk forwarding to vprintk.
 */
#include <zephyr/sys/printk.h>

#include <cstdio>

void vprintk(const char *fmt, va_list args) { vfprintf(stderr, fmt, args); }

void printk(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintk(fmt, args);
    va_end(args);
}
