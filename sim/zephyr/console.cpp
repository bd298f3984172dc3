// The board's console on the host: the host's standard streams, a terminal
// in raw mode, or a pseudo-terminal.
#include <zephyr/console/console.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/zephyr/sim_console.h"
#include "sim/zephyr/sim_kernel.h"

// The board's console passes bytes as they are until the host says how it
// shows it.
static sim_console_mode_t mode = SIM_CONSOLE_TERMINAL;
static int in_fd = 0;
static int out_fd = 1;
static void (*interrupt_callback)(void);
static void (*quit_callback)(void);
static bool pending_cr;
static struct termios saved_termios;
static bool terminal_raw;

bool sim_write_all(int fd, const void *data, size_t left) {
    const char *p = (const char *)data;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= (size_t)n;
    }
    return true;
}

// A program's output on a host stream ends its lines with a line feed
// alone: the carriage return of each CR LF is dropped.
static bool write_program_text(int fd, const char *p, size_t size, bool *cr) {
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (*cr && p[i] != '\n' && !sim_write_all(fd, "\r", 1)) {
            return false;
        }
        *cr = false;
        if (p[i] == '\r') {
            if (!sim_write_all(fd, p + start, i - start)) {
                return false;
            }
            *cr = true;
            start = i + 1;
        }
    }
    return sim_write_all(fd, p + start, size - start);
}

static void on_interrupt_signal(int) {
    if (interrupt_callback != nullptr) {
        interrupt_callback();
    }
}

void sim_console_set_mode(sim_console_mode_t new_mode, int input_fd, int output_fd) {
    mode = new_mode;
    in_fd = input_fd;
    out_fd = output_fd;
    if (mode == SIM_CONSOLE_TERMINAL && isatty(in_fd) && tcgetattr(in_fd, &saved_termios) == 0) {
        struct termios raw = saved_termios;
        cfmakeraw(&raw);
        // Output keeps its own line ends; only the keyboard is raw.
        raw.c_oflag = saved_termios.c_oflag;
        if (tcsetattr(in_fd, TCSAFLUSH, &raw) == 0) {
            terminal_raw = true;
        }
    }
}

void sim_console_restore(void) {
    if (terminal_raw) {
        tcsetattr(in_fd, TCSAFLUSH, &saved_termios);
        terminal_raw = false;
    }
}

void sim_console_set_quit_callback(void (*callback)(void)) { quit_callback = callback; }

void sim_console_check_quit(const uint8_t *bytes, size_t count) {
    if (mode == SIM_CONSOLE_TERMINAL && quit_callback != nullptr && memchr(bytes, SIM_CONSOLE_QUIT_KEY, count)) {
        quit_callback();
    }
}

int console_init(void) { return 0; }

ssize_t console_write(void *dummy, const void *buf, size_t size) {
    (void)dummy;
    static bool cr;
    bool ok = mode == SIM_CONSOLE_PROGRAM ? write_program_text(out_fd, (const char *)buf, size, &cr)
                                          : sim_write_all(out_fd, (const char *)buf, size);
    return ok ? (ssize_t)size : -1;
}

ssize_t console_write_error(const void *buf, size_t size) {
    if (mode != SIM_CONSOLE_PROGRAM) {
        return console_write(nullptr, buf, size);
    }
    return write_program_text(2, (const char *)buf, size, &pending_cr) ? (ssize_t)size : -1;
}

int console_getchar(void) {
    for (;;) {
        unsigned char c;
        sim_outside_wait_begin();
        ssize_t n = read(in_fd, &c, 1);
        sim_outside_wait_end();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            return -1;
        }
        if (mode != SIM_CONSOLE_PROGRAM) {
            if (c == SIM_CONSOLE_QUIT_KEY && quit_callback != nullptr) {
                quit_callback();
                continue;
            }
            // A raw terminal sends Ctrl-C as a byte, not as a signal.
            if (c == 0x03 && interrupt_callback != nullptr) {
                interrupt_callback();
            }
        }
        return c;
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
