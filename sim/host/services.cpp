// The host's services around the board: the console's terminal or
// pseudo-terminal, clean stops on signals and the quit key, resets as a
// fresh start of the program, and the control socket.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <zephyr/sys/reboot.h>

#include "sim/board/board_state.h"
#include "sim/board/bus_world.h"
#include "sim/board/encoder.h"
#include "sim/board/gpio_world.h"
#include "sim/host/host.h"
#include "sim/host/usb_host_control.h"
#include "sim/zephyr/sim_console.h"
#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_log.h"
#include "sim/zephyr/sim_usb.h"

// Connects the board to the host process: terminal, signals, reboot and a line-based control
// socket. host_open_console attaches the console port, and host_start_services installs the reboot
// handler and starts the detached signal and control threads. Control lines pass from
// control_thread through serve_client to handle_command, except resets, which go straight to
// restart. A stop ends the process through host_stop_board, while a restart replaces it by
// executing the same program again. Both run the stop hooks, flush the log and restore the console
// first.
DEVICE_DT_DECLARE(cdc_acm_uart0);
DEVICE_DT_DECLARE(cdc_acm_uart1);

// Stays -1 unless a control socket was asked for. The stop and restart paths test it before
// removing the socket's path.
static int listen_fd = -1;

static void quit_from_console(void) { host_stop_board(0); }

// A warm reset, or a power cycle that also loses the retained memory: the
// host program starts afresh with the same command line, as the board's
// processor starts afresh.
[[noreturn]] static void restart(bool power_cycle) {
    if (power_cycle) {
        // The retained memory would otherwise outlast the restart; clearing it is the only
        // difference between a power cycle and a warm reset here.
        sim_retained_clear();
    }
    // The new start mounts the drive folder again; the old mount must not
    // outlive this process's serving it.
    sim_run_stop_hooks();
    sim_log_flush();
    sim_console_restore();
    // execv discards whatever still sits in the stdio buffers, so they are written out now.
    fflush(nullptr);
    if (listen_fd >= 0 && host_settings.control_path != nullptr) {
        unlink(host_settings.control_path);
    }
    // /proc/self/exe names the running program whatever argv[0] or the search path says. host_argv
    // is the untouched command line, so the new start parses the same options again. execv returns
    // only on failure, which the next line turns into status 1.
    execv("/proc/self/exe", host_argv);
    _exit(1);
}

static void reboot_handler(int type) {
    (void)type;
    if (host_settings.running_program) {
        // A run ends where the board would restart.
        sim_log_flush();
        fflush(nullptr);
        // _exit writes no stdio buffers, hence the flushes before it. It also runs no static
        // destructors, which matters while detached threads may still be using such objects.
        _exit(SIM_REBOOT_EXIT_STATUS);
    }
    restart(false);
}

// Answers one control line with "ok" or "error" and a line end. Replies of several lines begin
// with their number, as in "ok 3" followed by three lines, so that a client knows when to stop
// reading.
static std::string handle_command(const std::string &line) {
    char word[5][64] = {};
    // Takes at most four words and ignores the rest. On a blank line sscanf returns a negative
    // count, which is why the next line tests n > 0.
    int n = sscanf(line.c_str(), "%63s %63s %63s %63s", word[0], word[1], word[2], word[3]);
    std::string cmd = n > 0 ? word[0] : "";
    if (cmd == "reset" || cmd == "power-cycle") {
        return "";
    }
    if (cmd == "usb" && n == 2 && (strcmp(word[1], "plug") == 0 || strcmp(word[1], "unplug") == 0)) {
        sim_usb_set_vbus(strcmp(word[1], "plug") == 0);
        return "ok\n";
    }
    if (cmd == "usb" && n == 2 && strcmp(word[1], "state") == 0) {
        return std::string("ok ") + (sim_usb_attached() ? "attached" : "detached") + "\n";
    }
    if (cmd == "usb" && n == 2 && strcmp(word[1], "descriptors") == 0) {
        std::string lines = sim_usb_host_view();
        return "ok " + std::to_string(std::count(lines.begin(), lines.end(), '\n')) + "\n" + lines;
    }
    if (cmd == "pin" && n >= 3) {
        int controller, pin;
        if (!sim_gpio_find(word[1], &controller, &pin)) {
            return std::string("error unknown pin ") + word[1] + "\n";
        }
        if (strcmp(word[2], "read") == 0 && n == 3) {
            return "ok " + std::to_string(sim_gpio_level(controller, pin)) + "\n";
        }
        if (strcmp(word[2], "drive") == 0 && n == 4) {
            // -1 marks a bad word, so this relies on SIM_GPIO_FLOATING not being negative;
            // otherwise "z" would be refused below.
            int level = strcmp(word[3], "0") == 0 ? 0 : strcmp(word[3], "1") == 0 ? 1
                        : strcmp(word[3], "z") == 0 ? SIM_GPIO_FLOATING : -1;
            if (level < 0) {
                return "error drive takes 0, 1 or z\n";
            }
            sim_gpio_drive(controller, pin, level);
            return "ok\n";
        }
        return "error pin NAME read | pin NAME drive 0|1|z\n";
    }
    if (cmd == "encoder" && (n == 3 || n == 4)) {
        // bounce_end gets a value in advance because the check below reads it even when no BOUNCES
        // word was given and strtol didn't run for it.
        char *end, *bounce_end = (char *)"";
        long detents = strtol(word[2], &end, 10);
        long bounce = n == 4 ? strtol(word[3], &bounce_end, 10) : 0;
        // strtol stops at the first character that isn't part of a number, so "12x" fails on *end.
        // A number too large for long comes back as the type's limit and fails the range test,
        // which also makes the casts to int below lossless.
        if (*end != '\0' || *bounce_end != '\0' || detents < -10000 || detents > 10000 || bounce < 0 || bounce > 100) {
            return "error encoder NAME DETENTS [BOUNCES]: detents -10000 to 10000, bounces 0 to 100\n";
        }
        if (!sim_encoder_turn(word[1], (int)detents, (int)bounce)) {
            return std::string("error unknown encoder ") + word[1] + "\n";
        }
        return "ok\n";
    }
    if (cmd == "led" && n == 2 && strcmp(word[1], "trace") == 0) {
        std::string lines = sim_led_trace();
        return "ok " + std::to_string(std::count(lines.begin(), lines.end(), '\n')) + "\n" + lines;
    }
    if (cmd == "pin-log" && n == 1) {
        std::string lines = sim_gpio_take_log();
        return "ok " + std::to_string(std::count(lines.begin(), lines.end(), '\n')) + "\n" + lines;
    }
    // Tried last, with the whole line rather than the split words, so the commands above take
    // precedence over those of the buses.
    std::string bus_reply;
    if (sim_bus_control(line, &bus_reply)) {
        return bus_reply;
    }
    return "error unknown command '" + line + "'\n";
}

// Serves one connection until it closes. A read may bring half a line or several, so bytes collect
// in pending and are handled one full line at a time.
static void serve_client(int fd) {
    std::string pending;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, (size_t)n);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            // Removed before the line is handled, so that pending holds only what follows it when
            // usb_host_serve receives it.
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line == "reset" || line == "power-cycle") {
                // The answer has to go out first, because restart doesn't return and the
                // connection ends with this process.
                ssize_t w = write(fd, "ok\n", 3);
                (void)w;
                restart(line == "power-cycle");
            }
            std::string reply;
            if (!usb_host_serve(fd, line, &pending, &reply)) {
                reply = handle_command(line);
            }
            if (write(fd, reply.data(), reply.size()) < 0) {
                break;
            }
        }
    }
    close(fd);
}

static void control_thread(void) {
    for (;;) {
        // One client is served at a time; others wait in the listen queue until it closes. The
        // close-on-exec flag keeps the connection from leaking into the program that restart
        // executes.
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        serve_client(fd);
    }
}

// Receives the signals as an ordinary thread, not in a signal handler, so the stop may run hooks
// and flush streams, which a handler must not do.
static void signal_thread(sigset_t set) {
    int signal_number;
    while (sigwait(&set, &signal_number) == 0) {
        host_stop_board(0);
    }
}

// The data port's own pseudo-terminal, opened when a host first sees the
// port; its path is reported on standard error and linked from
// korvane-data.
static void open_usb_port(int port) {
    // Kept between calls so that the port is opened only once, however often a host sees it.
    static int data_master = -1;
    if (port != 1 || data_master >= 0) {
        return;
    }
    data_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (data_master < 0 || grantpt(data_master) != 0 || unlockpt(data_master) != 0) {
        fprintf(stderr, "korvane: can't open a pseudo-terminal for the data port: %s\n", strerror(errno));
        return;
    }
    const char *slave = ptsname(data_master);
    unlink("korvane-data");
    if (symlink(slave, "korvane-data") != 0) {
        fprintf(stderr, "korvane: can't link korvane-data to %s: %s\n", slave, strerror(errno));
    }
    fprintf(stderr, "korvane: data port on %s\n", slave);
    sim_uart_set_host(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)), data_master, data_master);
}

int host_open_console(void) {
    // Registered in both console modes, as the data port is separate from the console.
    sim_usb_set_port_opener(open_usb_port);
    if (!host_settings.console_pty) {
        sim_console_set_mode(SIM_CONSOLE_TERMINAL, 0, 1);
        // The console port is the console: it reads this terminal once the
        // firmware listens on it.
        sim_uart_set_host(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)), 0, 1);
        if (isatty(0)) {
            fprintf(stderr, "korvane: console on this terminal; Ctrl-] quits\r\n");
        }
        sim_console_set_quit_callback(quit_from_console);
        return 0;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fprintf(stderr, "korvane: can't open a pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    // Raw from the start: a line discipline that echoed the board's output
    // before a terminal program opened the other end would feed it back as
    // input.
    struct termios raw;
    if (tcgetattr(master, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }
    const char *slave = ptsname(master);
    // symlink fails when the name exists, so a link left by an earlier start is removed first.
    unlink(host_settings.console_link);
    if (symlink(slave, host_settings.console_link) != 0) {
        fprintf(stderr, "korvane: can't link %s to %s: %s\n", host_settings.console_link, slave, strerror(errno));
    }
    // The path goes to standard output and messages go to standard error, so a script can read it.
    // The flush matters when the output is a pipe, which stdio buffers.
    printf("%s\n", slave);
    fflush(stdout);
    sim_console_set_mode(SIM_CONSOLE_PTY, master, master);
    sim_uart_set_host(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)), master, master);
    return 0;
}

void host_start_services(void) {
    sim_board_set_reboot_handler(reboot_handler);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Threads started from here on inherit this mask. A thread with the signals unblocked could
    // receive SIGTERM with its default action, which ends the process without the stop hooks, so
    // the mask is set before the threads below are started.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signal_thread, set).detach();
    if (host_settings.world_path != nullptr) {
        std::string problem = sim_world_load(host_settings.world_path);
        if (!problem.empty()) {
            fprintf(stderr, "korvane: %s: %s\n", host_settings.world_path, problem.c_str());
            exit(2);
        }
    }
    if (host_settings.control_path != nullptr) {
        listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Refuses a length equal to the array as well, which leaves room for the terminating zero
        // that strcpy adds.
        if (strlen(host_settings.control_path) >= sizeof address.sun_path) {
            fprintf(stderr, "korvane: control socket path too long\n");
            exit(2);
        }
        strcpy(address.sun_path, host_settings.control_path);
        // bind fails on a path that already exists, such as the socket of a start that was killed.
        unlink(host_settings.control_path);
        if (listen_fd < 0 || bind(listen_fd, (struct sockaddr *)&address, sizeof address) != 0 ||
            listen(listen_fd, 4) != 0) {
            fprintf(stderr, "korvane: can't listen on %s: %s\n", host_settings.control_path, strerror(errno));
            exit(2);
        }
        std::thread(control_thread).detach();
    }
}

// Removes only the socket's path. The detached threads go on until the process ends.
void host_stop_services(void) {
    if (listen_fd >= 0 && host_settings.control_path != nullptr) {
        unlink(host_settings.control_path);
    }
}

// The way out shared by main, the quit key and the signal thread. The hooks run first, while the
// process is still whole, and the final flush comes after the other steps so that output they left
// in stdio is still written.
void host_stop_board(int status) {
    sim_run_stop_hooks();
    host_stop_services();
    sim_log_flush();
    sim_console_restore();
    fflush(nullptr);
    _exit(status);
}
