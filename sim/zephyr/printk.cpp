// The board's own console output (printk and logging).  On the host it goes
// to the log file named on the command line, or nowhere: never onto the
// user's console or the host's standard error.
#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>

#include <cstdio>
#include <mutex>

#include "sim/zephyr/sim_log.h"

// One lock covers the file, the capture flag and the captured text. It is not recursive, so printk
// leaves the locking to vprintk.
static std::mutex log_lock;
static FILE *log_file;
static bool capturing;
static std::string captured;

bool sim_log_open(const char *path) {
    std::lock_guard<std::mutex> guard(log_lock);
    // The new file is opened before the old one is closed, so a failed open leaves the current log
    // in use.
    FILE *f = fopen(path, "a");
    if (f == nullptr) {
        return false;
    }
    // Each finished line reaches the file by itself; setvbuf has to come before the first output
    // on the stream.
    setvbuf(f, nullptr, _IOLBF, 0);
    if (log_file != nullptr) {
        fclose(log_file);
    }
    log_file = f;
    return true;
}

void sim_log_flush(void) {
    std::lock_guard<std::mutex> guard(log_lock);
    if (log_file != nullptr) {
        fflush(log_file);
    }
}

void vprintk(const char *fmt, va_list args) {
    std::lock_guard<std::mutex> guard(log_lock);
    if (capturing) {
        va_list copy;
        // Formatting uses up an argument list, and the write to the file below still needs args.
        va_copy(copy, args);
        // A capture keeps at most 511 characters of one call, while the file gets the whole text.
        char line[512];
        vsnprintf(line, sizeof line, fmt, copy);
        va_end(copy);
        captured += line;
    }
    if (log_file != nullptr) {
        vfprintf(log_file, fmt, args);
    }
}

void sim_log_capture_begin(void) {
    std::lock_guard<std::mutex> guard(log_lock);
    capturing = true;
    // Needed even after an end call, since a moved-from string has unspecified contents.
    captured.clear();
}

std::string sim_log_capture_end(void) {
    std::lock_guard<std::mutex> guard(log_lock);
    capturing = false;
    return std::move(captured);
}

void printk(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintk(fmt, args);
    va_end(args);
}

void sim_log_line(int level, const char *module, const char *fmt, ...) {
    static const char *const level_names[] = {"", "err", "wrn", "inf", "dbg"};
    std::lock_guard<std::mutex> guard(log_lock);
    if (log_file == nullptr) {
        return;
    }
    // Level 2 from module "spi" starts the line with "<wrn> spi: "; level 0 and levels above 4
    // give "?".
    fprintf(log_file, "<%s> %s: ", level >= 1 && level <= 4 ? level_names[level] : "?", module);
    va_list args;
    va_start(args, fmt);
    vfprintf(log_file, fmt, args);
    va_end(args);
    fputc('\n', log_file);
}
