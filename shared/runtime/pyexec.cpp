// Running source text, and the friendly and raw prompts.
//
// Every run passes through parse_compile_execute, which catches whatever
// escapes and condenses it into a result code; nothing here lets an
// exception reach the caller.  The prompts read their input under handlers
// of their own and within QUARN_REPL_INPUT_MAX bytes, so that a paste too
// large for the heap is refused instead of ending the firmware's run.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/qnhal.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
const qn_print_t *pyexec_error_print = &qn_plat_print;

static void write_str(const char *s) {
    qn_hal_stdout_tx_strn(s, strlen(s));
}

static void write_byte(char c) {
    qn_hal_stdout_tx_strn(&c, 1);
}

// The exit status a SystemExit carries: None is 0, an integer its low byte,
// anything else 1 after it is printed.
static int system_exit_status(qn_obj_t exc) {
    qn_obj_t value = qn_obj_exception_get_value(exc);
    if (value == qn_const_none) {
        return 0;
    }
    if (qn_obj_is_bool(value) || qn_obj_is_int(value)) {
        return (int)(qn_obj_get_int_truncated(value) & PYEXEC_EXIT_STATUS_MASK);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_print_helper(pyexec_error_print, value, PRINT_STR);
        nlr_pop();
    } else {
        qn_print_str(pyexec_error_print, qn_obj_get_type_str(value));
    }
    qn_print_str(pyexec_error_print, "\n");
    return 1;
}

static void fill_result(pyexec_result_t *result, int ret, qn_obj_t exc) {
    result->return_code = ret;
    if (ret == 0) {
        return;
    }
    result->exception = exc;
    result->exception_line = -1;
    if (!qn_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        result->exception_line = (int)values[1];
        size_t len;
        const char *file = (const char *)qstr_data((qstr)values[0], &len);
        if (len > PYEXEC_EXCEPTION_FILENAME_MAX) {
            len = PYEXEC_EXCEPTION_FILENAME_MAX;
        }
        memcpy(result->exception_filename, file, len);
        result->exception_filename[len] = '\0';
    }
}

static qstr stdin_name() {
    return qstr_from_str("<stdin>");
}

void pyexec_print_exception(const qn_print_t *print, qn_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_print_exception(print, exc);
        nlr_pop();
    } else {
        qn_printf(print, "%s\n", qn_obj_get_type_str(exc));
    }
}

void pyexec_print_banner(const qn_print_t *print) {
    qn_printf(print, "Zorbin Korvane %s on %s; %s", KORVANE_VERSION_STRING, korvane_build_date, KORVANE_MACHINE_NAME);
}

int parse_compile_execute(const void *source, qn_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result) {
    int ret;
    qn_obj_t exc;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_lexer_t *lex;
        if (exec_flags & PYEXEC_FROM_VSTR) {
            const vstr_t *vstr = (const vstr_t *)source;
            lex = qn_lexer_new_from_str_len(stdin_name(), vstr->buf, vstr->len, 0);
        } else if (exec_flags & PYEXEC_FROM_READER) {
            lex = qn_lexer_new(stdin_name(), *(const qn_reader_t *)source);
        } else if (exec_flags & PYEXEC_FROM_PATH) {
            lex = qn_lexer_new_from_file(qstr_from_str((const char *)source));
        } else {
            lex = (qn_lexer_t *)source;
        }
        qstr source_name = lex->source_name;
        if (input_kind == QN_PARSE_FILE_INPUT) {
            qn_store_global(QN_QSTR___file__, QN_OBJ_NEW_QSTR(source_name));
        }
        qn_parse_tree_t tree = qn_parse(lex, input_kind);
        qn_obj_t module_fun = qn_compile(&tree, source_name, exec_flags & PYEXEC_REPL_COMPILE);
        if (input_kind == QN_PARSE_FILE_INPUT) {
            gc_collect();
        }
        if (!(exec_flags & PYEXEC_NO_CTRL_C)) {
            qn_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        qn_call_function_0(module_fun);
        qn_hal_set_interrupt_char(-1);
        // A keyboard interrupt that arrived at the very end still counts.
        qn_handle_pending(true);
        nlr_pop();
        ret = 0;
        exc = QN_OBJ_NULL;
        if (exec_flags & PYEXEC_EMIT_EOT) {
            write_byte(CHAR_CTRL_D);
        }
    } else {
        exc = (qn_obj_t)nlr.ret_val;
        qn_hal_set_interrupt_char(-1);
        qn_handle_pending(false);
        qn_take_pending_exception();
        if (exec_flags & PYEXEC_FROM_READER) {
            const qn_reader_t *reader = (const qn_reader_t *)source;
            reader->close(reader->data);
        }
        if (exec_flags & PYEXEC_EMIT_EOT) {
            write_byte(CHAR_CTRL_D);
        }
        if (qn_obj_is_subclass_fast(qn_obj_get_type(exc), &qn_type_SystemExit)) {
            ret = system_exit_status(exc) | PYEXEC_RESULT_EXIT;
        } else if (exc == (qn_obj_t)&QN_STATE_VM(qn_reload_exception)) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            pyexec_print_exception(pyexec_error_print, exc);
            ret = qn_obj_exception_match(exc, &qn_type_KeyboardInterrupt) ? PYEXEC_RESULT_CTRL_C
                                                                            : PYEXEC_RESULT_EXCEPTION;
        }
    }
    if (result != nullptr) {
        fill_result(result, ret, exc);
    }
    if (exec_flags & PYEXEC_EMIT_EOT) {
        write_byte(CHAR_CTRL_D);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, QN_PARSE_FILE_INPUT, PYEXEC_FROM_PATH, result);
}

// Appends a byte to an input buffer within the input limit; false when the
// byte did not fit, which marks the input as refused.
static bool add_input_byte(vstr_t *buf, uint8_t c) {
    if (buf->len >= QUARN_REPL_INPUT_MAX) {
        return false;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(buf, c);
        nlr_pop();
        return true;
    }
    return false;
}

// What a prompt does with input it had to refuse.
static void report_input_refused() {
    qn_print_str(&qn_plat_print, "MemoryError: input too long\n");
}

// Reads a line with the editor under a handler; an exception raised while
// waiting (background work, a full heap) is printed and reads as Ctrl-C,
// which abandons the statement.
static int readline_protected(vstr_t *line, const char *prompt) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = readline(line, prompt);
        nlr_pop();
        return ret;
    }
    qn_take_pending_exception();
    write_str("\r\n");
    pyexec_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
    return -1;
}

// Paste mode: bytes as they come, without editing, until Ctrl-D runs them
// or Ctrl-C drops them.  Returns false when nothing is to run.
static bool read_paste(vstr_t *line) {
    write_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    line->len = 0;
    bool refused = false;
    for (;;) {
        int c = qn_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            write_str("\r\n");
            return false;
        }
        if (c == CHAR_CTRL_D) {
            write_str("\r\n");
            break;
        }
        if (!refused && !add_input_byte(line, (uint8_t)c)) {
            refused = true;
        }
        if (c == '\r') {
            write_str("\r\n=== ");
        } else {
            write_byte((char)c);
        }
    }
    if (refused) {
        report_input_refused();
        return false;
    }
    return true;
}

// The next statement typed at ">>> ", with its continuation lines.  Returns
// the editor's code for an empty first line, 0 for a statement to run, or
// -1 when there is nothing to do.
static int read_statement(vstr_t *line) {
    int ret = readline_protected(line, ">>> ");
    if (ret != 0) {
        return ret;
    }
    if (line->len == 0) {
        return -1;
    }
    for (;;) {
        bool more;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            more = qn_repl_continue_with_input(vstr_null_terminated_str(line));
            if (more) {
                vstr_add_byte(line, '\n');
            }
            nlr_pop();
        } else {
            write_str("\r\n");
            pyexec_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
            return -1;
        }
        if (!more) {
            return 0;
        }
        if (line->len >= QUARN_REPL_INPUT_MAX) {
            write_str("\r\n");
            report_input_refused();
            return -1;
        }
        int cont = readline_protected(line, "... ");
        if (cont == CHAR_CTRL_C) {
            write_str("\r\n");
            return -1;
        }
        if (cont == -1) {
            return -1;
        }
        if (cont == CHAR_CTRL_D) {
            return 0;
        }
    }
}

int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        write_str("\r\n");
        pyexec_print_banner(&qn_plat_print);
        write_str("\r\n");
        for (;;) {
            // A locked heap at the prompt can only be a leftover of an
            // interrupted collection; nothing else would ever unlock it.
            QN_STATE_THREAD(gc_lock_depth) = 0;
            line.len = 0;
            int ret = read_statement(&line);
            if (ret == CHAR_CTRL_A) {
                write_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            }
            if (ret == CHAR_CTRL_B) {
                write_str("\r\n");
                break;
            }
            if (ret == CHAR_CTRL_C) {
                write_str("\r\n");
                continue;
            }
            if (ret == CHAR_CTRL_D) {
                write_str("\r\n");
                vstr_clear(&line);
                return PYEXEC_RESULT_EXIT;
            }
            qn_parse_input_kind_t kind = QN_PARSE_SINGLE_INPUT;
            unsigned flags = PYEXEC_REPL_COMPILE | PYEXEC_FROM_VSTR;
            if (ret == CHAR_CTRL_E) {
                if (!read_paste(&line)) {
                    continue;
                }
                kind = QN_PARSE_FILE_INPUT;
                flags = PYEXEC_FROM_VSTR;
            } else if (ret != 0) {
                continue;
            }
            int result = parse_compile_execute(&line, kind, flags, nullptr);
            if (result & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
                vstr_clear(&line);
                return result;
            }
        }
    }
}

// The console as the lexer's input during a raw paste, with the flow
// control that keeps the host at most one window ahead.
struct qn_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

static uintptr_t stdin_readbyte(void *data) {
    qn_reader_stdin_t *reader = (qn_reader_stdin_t *)data;
    if (reader->eof) {
        return QN_READER_EOF;
    }
    int c = qn_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        reader->eof = true;
        write_byte(CHAR_CTRL_D);
        if (c == CHAR_CTRL_D) {
            return QN_READER_EOF;
        }
        qn_obj_t kbd = (qn_obj_t)&QN_STATE_VM(qn_kbd_exception);
        qn_obj_exception_clear_traceback(kbd);
        nlr_raise(kbd);
    }
    if (--reader->window_remain == 0) {
        write_byte(CHAR_CTRL_A);
        reader->window_remain = reader->window_max;
    }
    return (uintptr_t)c;
}

// Ends the paste early: tells the host, then drops what it still sends.
static void stdin_close(void *data) {
    qn_reader_stdin_t *reader = (qn_reader_stdin_t *)data;
    if (reader->eof) {
        return;
    }
    reader->eof = true;
    write_byte(CHAR_CTRL_D);
    for (;;) {
        int c = qn_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return;
        }
    }
}

static int raw_paste(uint8_t sub_command) {
    if (sub_command != 'A') {
        qn_hal_stdout_tx_strn("R\x00", 2);
        return 0;
    }
    static const char answer[] = {'R', 0x01, (char)(PYEXEC_RAW_PASTE_WINDOW & 0xFF),
                                  (char)(PYEXEC_RAW_PASTE_WINDOW >> 8), 0x01};
    qn_hal_stdout_tx_strn(answer, sizeof(answer));
    qn_reader_stdin_t state = {false, PYEXEC_RAW_PASTE_WINDOW, PYEXEC_RAW_PASTE_WINDOW};
    qn_reader_t reader = {&state, stdin_readbyte, stdin_close};
    int ret = parse_compile_execute(&reader, QN_PARSE_FILE_INPUT, PYEXEC_EMIT_EOT | PYEXEC_FROM_READER, nullptr);
    return ret & PYEXEC_RESULT_EXIT ? ret : 0;
}

// A raw-mode byte read under a handler: an exception raised while waiting
// is dropped, and the byte reads as Ctrl-C, which empties the buffer.
static int raw_read_byte() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int c = qn_hal_stdin_rx_chr();
        nlr_pop();
        return c;
    }
    qn_take_pending_exception();
    return CHAR_CTRL_C;
}

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);
raw_repl_reset:
    write_str("raw REPL; CTRL-B to exit\r\n");
    for (;;) {
        line.len = 0;
        bool refused = false;
        write_byte('>');
        for (;;) {
            int c = raw_read_byte();
            if (c == CHAR_CTRL_A) {
                if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                    int ret = raw_paste((uint8_t)line.buf[1]);
                    if (ret != 0) {
                        vstr_clear(&line);
                        return ret;
                    }
                    break;
                }
                goto raw_repl_reset;
            }
            if (c == CHAR_CTRL_B) {
                write_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            }
            if (c == CHAR_CTRL_C) {
                line.len = 0;
                refused = false;
                continue;
            }
            if (c == CHAR_CTRL_D) {
                write_str("OK");
                if (refused) {
                    write_byte(CHAR_CTRL_D);
                    report_input_refused();
                    write_byte(CHAR_CTRL_D);
                    break;
                }
                if (line.len == 0) {
                    write_str("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_RESULT_EXIT;
                }
                int ret = parse_compile_execute(&line, QN_PARSE_FILE_INPUT, PYEXEC_EMIT_EOT | PYEXEC_FROM_VSTR,
                                                nullptr);
                if (ret & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
                    vstr_clear(&line);
                    return ret;
                }
                break;
            }
            if (!refused && !add_input_byte(&line, (uint8_t)c)) {
                refused = true;
            }
        }
    }
}
