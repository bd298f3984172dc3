/*
 * Passes console traffic straight to file descriptors 1 and 0 without buffering, and turns SIGINT
 * into a call of one stored callback.
 */
#include <zephyr/console/console.h>

#include <signal.h>
#include <unistd.h>

int console_init(void) {
    return 0;
}

ssize_t console_write(void *dummy, const void *buf, size_t size) {
    const char *p = (const char *)buf;
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(1, p, left);
        if (n <= 0) {
            return -1;
        }
        p += n;
        left -= (size_t)n;
    }
    return (ssize_t)size;
}

int console_getchar(void) {
    unsigned char c;
    return read(0, &c, 1) == 1 ? c : -1;
}

static void (*interrupt_callback)(void);

static void on_interrupt_signal(int) {
    if (interrupt_callback != nullptr) {
        interrupt_callback();
    }
}

void console_set_interrupt_callback(void (*callback)(void)) {
    // Stored before the handler is installed, so the first signal already finds it.
    interrupt_callback = callback;
    struct sigaction action = {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    // A read that the signal interrupts is resumed, so Ctrl-C does not make console_getchar return
    // -1.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}
