// The supervisor's side of the Python module supervisor.
#include <cstring>

#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_state.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

void common_hal_supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
}

bool common_hal_supervisor_runtime_get_autoreload(void) {
    return autoreload_is_enabled();
}

void common_hal_supervisor_runtime_set_autoreload(bool enabled) {
    if (enabled) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
}

uint8_t common_hal_supervisor_runtime_get_run_reason(void) {
    return supervisor_get_run_reason();
}

bool common_hal_supervisor_runtime_get_serial_connected(void) {
    return serial_connected();
}

uint32_t common_hal_supervisor_runtime_get_serial_bytes_available(void) {
    return serial_bytes_available();
}

uint8_t common_hal_supervisor_runtime_get_rgb_status_brightness(void) {
    return get_status_brightness();
}

void common_hal_supervisor_runtime_set_rgb_status_brightness(uint8_t brightness) {
    set_status_brightness(brightness);
}

uint64_t common_hal_supervisor_ticks_ms64(void) {
    return supervisor_ticks_ms64();
}

// Hands out the shared pointer itself, not a copy, so the text must not be used after that string
// is released.
const char *common_hal_supervisor_get_previous_traceback(void) {
    return prev_traceback_string;
}

// The record and its two texts share one block of port memory.
bool common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory, uint8_t options) {
    // The earlier record is given up before anything else, so a failed allocation below does not
    // bring it back.
    supervisor_next_code_free();
    if (filename == nullptr) {
        // A null name counts as empty. With options set, a record with an empty name is still
        // stored.
        filename = "";
    }
    // No name and no options means just dropping the earlier request. A working directory passed
    // along is ignored, and this counts as success.
    if (options == 0 && filename[0] == '\0') {
        return true;
    }
    // Both lengths include the terminating NUL. For "a.py" and "/lib" they are 5 and 5, so the
    // directory starts at text + 5. A null directory takes no space and stays null in the record,
    // whereas an empty one takes one byte.
    size_t name_len = strlen(filename) + 1;
    size_t dir_len = working_directory != nullptr ? strlen(working_directory) + 1 : 0;
    char *block = (char *)port_malloc(sizeof(supervisor_next_code_info_t) + name_len + dir_len, false);
    if (block == nullptr) {
        return false;
    }
    supervisor_next_code_info_t *info = (supervisor_next_code_info_t *)block;
    char *text = block + sizeof(supervisor_next_code_info_t);
    memcpy(text, filename, name_len);
    // The record points at its own copies, so the caller's strings may go away after the call.
    info->filename = text;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        memcpy(text + name_len, working_directory, dir_len);
        info->working_directory = text + name_len;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    // Published last, once every field is filled in.
    next_code_configuration = info;
    return true;
}

// Folds the settings errors into three answers: 0 for a value found, 1 when the file cannot be
// opened or lacks the key, and 2 for other failures, such as a bad value.
int common_hal_supervisor_get_setting(const char *key, qn_obj_t *value) {
    settings_err_t err = settings_get_obj(key, value);
    if (err == SETTINGS_OK) {
        return 0;
    }
    return err == SETTINGS_ERR_NOT_FOUND || err == SETTINGS_ERR_OPEN ? 1 : 2;
}

bool common_hal_supervisor_status_bar_get_console(void) {
    return supervisor_status_bar_get_console();
}

void common_hal_supervisor_status_bar_set_console(bool enabled) {
    supervisor_status_bar_set_console(enabled);
}

bool common_hal_supervisor_status_bar_get_display(void) {
    return supervisor_status_bar_get_display();
}

// A changed switch redraws the title at once, or after resume if the bar is suspended. Setting the
// same value again does nothing.
void common_hal_supervisor_status_bar_set_display(bool enabled) {
    supervisor_status_bar_set_display(enabled);
}
