// supervisor: the running program's view of the supervisor (run reason,
// reloads, the previous traceback, what to run next, the status bar).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Defined by the supervisor.
void common_hal_supervisor_reload(void);
bool common_hal_supervisor_runtime_get_autoreload(void);
void common_hal_supervisor_runtime_set_autoreload(bool enabled);
// 0 STARTUP, 1 AUTO_RELOAD, 2 SUPERVISOR_RELOAD, 3 REPL_RELOAD.
uint8_t common_hal_supervisor_runtime_get_run_reason(void);
bool common_hal_supervisor_runtime_get_serial_connected(void);
uint32_t common_hal_supervisor_runtime_get_serial_bytes_available(void);
uint8_t common_hal_supervisor_runtime_get_rgb_status_brightness(void);
void common_hal_supervisor_runtime_set_rgb_status_brightness(uint8_t brightness);
uint64_t common_hal_supervisor_ticks_ms64(void);
// The saved traceback text, or null.
const char *common_hal_supervisor_get_previous_traceback(void);
// Replaces the next-code request; false when port memory ran out.  With no
// option and no file name, none is stored.
bool common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory, uint8_t options);
// 0 with *value set, 1 when the key or the file is missing, 2 when the value
// is malformed.
int common_hal_supervisor_get_setting(const char *key, qn_obj_t *value);
bool common_hal_supervisor_status_bar_get_console(void);
void common_hal_supervisor_status_bar_set_console(bool enabled);
bool common_hal_supervisor_status_bar_get_display(void);
void common_hal_supervisor_status_bar_set_display(bool enabled);
