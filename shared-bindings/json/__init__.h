// JSON text to and from object trees.
#pragma once

#include "py/obj.h"
#include "py/print.h"

// Prints obj as JSON through print, with the given separators.
void common_hal_json_dump(qn_obj_t obj, const qn_print_t *print, const char *item_separator,
                          const char *key_separator);
// The one JSON value in len bytes of text, white space around it allowed.
qn_obj_t common_hal_json_loads(const uint8_t *text, size_t len);
// Reads one JSON value from stream (the stream protocol, or a readinto
// method) and stops after it.
qn_obj_t common_hal_json_load(qn_obj_t stream);
