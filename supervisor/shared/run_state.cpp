/*
 * Keeps the outcome of a program run in globals, turns it into a one-line status and stores the
 * text of its exception. The traceback is printed twice, first into a counter that gives the size
 * and then into a port-memory block of that size. The next-code record and the traceback text are
 * owned through their global pointers, which the freeing functions reset to null.
 */
#include "supervisor/shared/run_state.h"

#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/qnhal.h"
#include "py/runtime.h"

supervisor_next_code_info_t *next_code_configuration;
char *prev_traceback_string;
pyexec_result_t _exec_result;
const char *_current_executing_filename;
bool _vm_is_running;

bool vm_is_running(void) {
    return _vm_is_running;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        qn_print_str(&qn_plat_print, _current_executing_filename);
    } else if (_exec_result.return_code != 0 &&
               (_exec_result.return_code & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) == 0 &&
               _exec_result.exception_line > 0 && _exec_result.exception != QN_OBJ_NULL) {
        qn_printf(&qn_plat_print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  qn_obj_get_type(_exec_result.exception)->name);
    } else {
        qn_print_str(&qn_plat_print, "Done");
    }
}

void supervisor_next_code_free(void) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
}

void supervisor_clear_traceback(void) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
}

struct traceback_text_t {
    char *buf;
    size_t len;
    size_t alloc;
};

static void count_strn(void *data, const char *str, size_t len) {
    *(size_t *)data += len;
}

static void fill_strn(void *data, const char *str, size_t len) {
    traceback_text_t *text = (traceback_text_t *)data;
    // The second print may yield more text than was counted, so each piece is cut to the room
    // left: with alloc 10 and len 8, a piece of 5 bytes adds 2.
    size_t n = len < text->alloc - text->len ? len : text->alloc - text->len;
    memcpy(text->buf + text->len, str, n);
    text->len += n;
}

// The old text is freed only once the new one is made: printing the new
// exception may run its __str__, which may ask for the old text.
void supervisor_save_traceback(qn_obj_t exc) {
    if (exc == QN_OBJ_NULL || exc == (qn_obj_t)&QN_STATE_VM(qn_reload_exception)) {
        supervisor_clear_traceback();
        return;
    }
    size_t len = 0;
    qn_print_t counter = {&len, count_strn};
    pyexec_print_exception(&counter, exc);
    // The extra byte is for the NUL; text.alloc leaves it out, so the terminator fits even when
    // the text fills its room.
    char *buf = (char *)port_malloc(len + 1, false);
    if (buf == nullptr) {
        supervisor_clear_traceback();
        return;
    }
    traceback_text_t text = {buf, 0, len};
    qn_print_t filler = {&text, fill_strn};
    pyexec_print_exception(&filler, exc);
    buf[text.len] = '\0';
    supervisor_clear_traceback();
    prev_traceback_string = buf;
}
