// The settings file /settings.toml: top-level "key = value" lines of a small
// subset of TOML, read afresh at every lookup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;

// The value's text (quoted or not, escapes decoded) appended to vstr.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// A quoted value as a NUL-terminated string in buffer.
settings_err_t settings_get_str(const char *key, char *buffer, size_t size);
// An unquoted integer (decimal, 0x hexadecimal, leading-0 octal) that fits
// 32 bits.
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_float(const char *key, float *value);
settings_err_t settings_get_bool(const char *key, bool *value);
// A Python value: str when quoted, else bool, int or float.
settings_err_t settings_get_obj(const char *key, qn_obj_t *value);
