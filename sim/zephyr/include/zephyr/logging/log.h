// Logging: lines go to the board's log (the host's --log file, or nowhere),
// never onto the user's console.
#pragma once

#include <zephyr/sys/printk.h>

void sim_log_line(int level, const char *module, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#define LOG_LEVEL_ERR 1
#define LOG_LEVEL_WRN 2
#define LOG_LEVEL_INF 3
#define LOG_LEVEL_DBG 4
#define LOG_MODULE_REGISTER(name, ...) static const char *const log_module_name_ = #name
#define LOG_ERR(...) sim_log_line(LOG_LEVEL_ERR, log_module_name_, __VA_ARGS__)
#define LOG_WRN(...) sim_log_line(LOG_LEVEL_WRN, log_module_name_, __VA_ARGS__)
#define LOG_INF(...) sim_log_line(LOG_LEVEL_INF, log_module_name_, __VA_ARGS__)
#define LOG_DBG(...) sim_log_line(LOG_LEVEL_DBG, log_module_name_, __VA_ARGS__)
