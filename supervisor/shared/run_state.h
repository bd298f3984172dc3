// What the supervisor keeps between interpreter runs: the result of the
// last program, its traceback text, and what to run next.
#pragma once

#include <cstdint>

#include "shared/runtime/pyexec.h"

enum {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// In port memory; the texts follow the record in the same block.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;
    const char *filename;
};

extern supervisor_next_code_info_t *next_code_configuration;
// Port memory, or null.
extern char *prev_traceback_string;
extern pyexec_result_t _exec_result;
extern const char *_current_executing_filename;
extern bool _vm_is_running;

bool vm_is_running(void);
// Writes the status-bar text: the running file, or how the last run ended.
void supervisor_execution_status(void);
// Frees the next-code record (and forgets it).
void supervisor_next_code_free(void);
// Keeps the printed form of exc as the saved traceback; null or the reload
// exception only frees the old one.
void supervisor_save_traceback(qn_obj_t exc);
void supervisor_clear_traceback(void);
