// What the supervisor asks of the storage layer: the drive and the settings
// file.  Declared weak until that layer provides them, so that the
// supervisor runs without a drive meanwhile (no settings, the drive
// reported present).
#pragma once

#include <cstdint>

#include "py/obj.h"

#if __has_include("supervisor/shared/settings.h")
#include "supervisor/shared/settings.h"
#else
typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;
settings_err_t settings_get_int(const char *key, int32_t *value) __attribute__((weak));
settings_err_t settings_get_float(const char *key, qn_float_t *value) __attribute__((weak));
settings_err_t settings_get_obj(const char *key, qn_obj_t *value) __attribute__((weak));
#endif

#if __has_include("supervisor/shared/filesystem.h")
#include "supervisor/shared/filesystem.h"
#else
bool filesystem_init(bool create_allowed, bool force_create) __attribute__((weak));
bool filesystem_present(void) __attribute__((weak));
void filesystem_flush(void) __attribute__((weak));
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) __attribute__((weak));
void filesystem_set_internal_writable_by_usb(bool usb_writable) __attribute__((weak));
void filesystem_set_ignore_write_protection(bool ignore) __attribute__((weak));
#endif

// The drive's services where they exist; what a board without a drive
// layer does otherwise.
inline settings_err_t supervisor_settings_get_int(const char *key, int32_t *value) {
    return settings_get_int != nullptr ? settings_get_int(key, value) : SETTINGS_ERR_OPEN;
}
inline settings_err_t supervisor_settings_get_float(const char *key, qn_float_t *value) {
    return settings_get_float != nullptr ? settings_get_float(key, value) : SETTINGS_ERR_OPEN;
}
inline void supervisor_filesystem_flush(void) {
    if (filesystem_flush != nullptr) {
        filesystem_flush();
    }
}
