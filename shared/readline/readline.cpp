// The line editor.  The text being edited is the part of the line buffer
// from orig_line_len to its end; earlier lines of the same statement sit
// before it and are never touched.  The cursor is a byte index that always
// rests on the first byte of a character, so that the terminal's cursor,
// which counts characters, and ours agree.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/qnhal.h"
#include "py/state.h"

enum {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

enum {
    AUTO_INDENT_ENABLED = 1,
    AUTO_INDENT_JUST_ADDED = 2,
};

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    // Continuation bytes the character being typed needs in all.
    uint8_t utf8_expected;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
    // Characters in the buffer before the byte being processed, for the
    // redraw to know whether to erase what is left of the old text.
    size_t old_char_len;
};

static readline_t rl;

static bool is_continuation(uint8_t c) {
    return (c & 0xC0) == 0x80;
}

// Characters in buf[0..len): bytes that are not continuation bytes.
static size_t char_count(const char *buf, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        n += !is_continuation((uint8_t)buf[i]);
    }
    return n;
}

static size_t char_len_at(size_t pos) {
    size_t end = pos + 1;
    while (end < rl.line->len && is_continuation((uint8_t)rl.line->buf[end])) {
        ++end;
    }
    return end - pos;
}

static size_t char_start_before(size_t pos) {
    size_t start = pos - 1;
    while (start > rl.orig_line_len && is_continuation((uint8_t)rl.line->buf[start])) {
        --start;
    }
    return start;
}

static void write_str(const char *s) {
    qn_hal_stdout_tx_strn(s, strlen(s));
}

// Writes the text from the cursor to the end and brings the terminal's
// cursor back to the cursor plus step bytes, erasing the old tail first when
// the text got shorter.
static void redraw_from_cursor(size_t step) {
    if (char_count(rl.line->buf, rl.line->len) < rl.old_char_len) {
        write_str("\x1b[K");
    }
    size_t n = rl.line->len - rl.cursor_pos;
    qn_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, n);
    qn_hal_move_cursor_back(char_count(rl.line->buf + rl.cursor_pos + step, n - step));
    rl.cursor_pos += step;
}

static void move_home() {
    qn_hal_move_cursor_back(char_count(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    rl.cursor_pos = rl.orig_line_len;
}

static void move_end() {
    qn_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

static void insert_bytes(const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, (uint8_t)bytes[i]);
    }
    redraw_from_cursor(n);
}

static void delete_backwards() {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    const char *text = rl.line->buf + rl.orig_line_len;
    size_t before = rl.cursor_pos - rl.orig_line_len;
    size_t start;
    size_t chars;
    bool all_spaces = before >= 4;
    for (size_t i = 0; all_spaces && i < before; ++i) {
        all_spaces = text[i] == ' ';
    }
    if (all_spaces) {
        start = rl.cursor_pos - 4;
        chars = 4;
    } else {
        start = char_start_before(rl.cursor_pos);
        chars = 1;
    }
    qn_hal_move_cursor_back(chars);
    vstr_cut_out_bytes(rl.line, start, rl.cursor_pos - start);
    rl.cursor_pos = start;
    redraw_from_cursor(0);
}

static void delete_at_cursor() {
    if (rl.cursor_pos < rl.line->len) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_len_at(rl.cursor_pos));
        redraw_from_cursor(0);
    }
}

// Replaces the text by the history entry hist_cur (or by nothing when it is
// -1) and leaves the cursor at its end.
static void show_history_entry() {
    move_home();
    rl.line->len = rl.orig_line_len;
    if (rl.hist_cur >= 0) {
        vstr_add_str(rl.line, QN_STATE_VM(readline_hist)[rl.hist_cur]);
    }
    redraw_from_cursor(rl.line->len - rl.cursor_pos);
}

static void complete() {
    const char *text = rl.line->buf + rl.orig_line_len;
    const char *compl_str;
    size_t n = qn_repl_autocomplete(text, rl.cursor_pos - rl.orig_line_len, &qn_plat_print, &compl_str);
    if (n == 0) {
        return;
    }
    if (n == QN_REPL_COMPLETIONS_LISTED) {
        write_str(rl.prompt);
        qn_hal_stdout_tx_strn(text, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(0);
        return;
    }
    // The completion points into an interned string, which inserting into
    // the line cannot move.
    insert_bytes(compl_str, n);
}

static void tab() {
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        rl.auto_indent_state = 0;
        return;
    }
    // At the start of the text, or after white space, a tab indents: there
    // is no name to complete there.
    bool at_start = rl.cursor_pos == rl.orig_line_len;
    if (at_start || (rl.cursor_pos > 0 && strchr(" \t\n", rl.line->buf[rl.cursor_pos - 1]) != nullptr)) {
        insert_bytes("    ", 4);
        return;
    }
    complete();
}

// The next byte of a character being typed.  Nothing is echoed until the
// character is whole.
static void insert_char(uint8_t c) {
    uint8_t &expected = rl.utf8_expected;
    if (is_continuation(c)) {
        if (rl.utf8_cont_chars >= expected) {
            return;
        }
        size_t lead = rl.cursor_pos;
        vstr_ins_byte(rl.line, lead + 1 + rl.utf8_cont_chars, c);
        ++rl.utf8_cont_chars;
    } else {
        if (rl.line->len + 4 > QUARN_REPL_INPUT_MAX) {
            expected = 0;
            rl.utf8_cont_chars = 0;
            return;
        }
        rl.utf8_cont_chars = 0;
        expected = c >= 0xF0 && c <= 0xF7 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC0 && c <= 0xDF ? 1 : 0;
        vstr_ins_byte(rl.line, rl.cursor_pos, c);
    }
    if (rl.utf8_cont_chars == expected) {
        size_t len = 1 + expected;
        rl.utf8_cont_chars = 0;
        expected = 0;
        redraw_from_cursor(len);
    }
}

static int process_escape(uint8_t c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            return -1;
        case ESEQ_ESC_BRACKET:
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = (char)c;
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
                return -1;
            }
            rl.escape_seq = ESEQ_NONE;
            if (c == 'A') {
                if (rl.hist_cur < QUARN_READLINE_HIST_SIZE - 1 && QN_STATE_VM(readline_hist)[rl.hist_cur + 1]) {
                    ++rl.hist_cur;
                    show_history_entry();
                }
            } else if (c == 'B') {
                if (rl.hist_cur >= 0) {
                    --rl.hist_cur;
                    show_history_entry();
                }
            } else if (c == 'C') {
                if (rl.cursor_pos < rl.line->len) {
                    size_t n = char_len_at(rl.cursor_pos);
                    qn_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, n);
                    rl.cursor_pos += n;
                }
            } else if (c == 'D') {
                if (rl.cursor_pos > rl.orig_line_len) {
                    qn_hal_move_cursor_back(1);
                    rl.cursor_pos = char_start_before(rl.cursor_pos);
                }
            } else if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
            return -1;
        case ESEQ_ESC_BRACKET_DIGIT:
            rl.escape_seq = ESEQ_NONE;
            if (c == '~') {
                char d = rl.escape_seq_buf[0];
                if (d == '1' || d == '7') {
                    move_home();
                } else if (d == '3') {
                    delete_at_cursor();
                } else if (d == '4' || d == '8') {
                    move_end();
                }
            }
            return -1;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
            return -1;
    }
    rl.escape_seq = ESEQ_NONE;
    return -1;
}

static int process_char(uint8_t c) {
    if (rl.escape_seq != ESEQ_NONE) {
        return process_escape(c);
    }
    bool text_empty = rl.line->len == rl.orig_line_len;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && text_empty) {
        return c;
    }
    switch (c) {
        case CHAR_CTRL_A:
            move_home();
            return -1;
        case CHAR_CTRL_B:
        case CHAR_CTRL_D:
            return -1;
        case CHAR_CTRL_C:
            return c;
        case CHAR_CTRL_E:
            move_end();
            return -1;
        case '\r':
            write_str("\r\n");
            readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
            return 0;
        case 27:
            rl.escape_seq = ESEQ_ESC;
            return -1;
        case 8:
        case 127:
            delete_backwards();
            return -1;
        case 12:
            write_str("\x1b[;H\x1b[2J");
            write_str(rl.prompt);
            qn_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(0);
            return -1;
        case '\t':
            tab();
            return -1;
        case ' ':
            if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
                // Pasted text brings its own indentation: it replaces the
                // automatic one, and no more is added until the next
                // statement.
                rl.auto_indent_state = 0;
                qn_hal_move_cursor_back(3);
                vstr_cut_out_bytes(rl.line, rl.cursor_pos - 3, 3);
                rl.cursor_pos -= 3;
                redraw_from_cursor(0);
                return -1;
            }
            break;
    }
    if (c < 32) {
        return -1;
    }
    insert_char(c);
    return -1;
}

static bool blank(const char *start, const char *end) {
    for (const char *p = start; p < end; ++p) {
        if (*p != ' ') {
            return false;
        }
    }
    return true;
}

static void auto_indent() {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    const char *end = line->buf + line->len - 1;
    const char *start = end;
    while (start > line->buf && start[-1] != '\n') {
        --start;
    }
    size_t spaces = 0;
    while (start + spaces < end && start[spaces] == ' ') {
        ++spaces;
    }
    if (start + spaces == end && start > line->buf) {
        const char *prev_end = start - 1;
        const char *prev_start = prev_end;
        while (prev_start > line->buf && prev_start[-1] != '\n') {
            --prev_start;
        }
        if (blank(prev_start, prev_end)) {
            return;
        }
    }
    size_t levels = spaces / 4 + (end > line->buf && end[-1] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; ++i) {
        vstr_add_strn(line, "    ", 4);
        write_str("    ");
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void qn_hal_move_cursor_back(size_t n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        qn_hal_stdout_tx_strn("\b\b\b\b", n);
        return;
    }
    char buf[16];
    char digits[12];
    size_t nd = 0;
    for (size_t v = n; v > 0; v /= 10) {
        digits[nd++] = (char)('0' + v % 10);
    }
    size_t len = 0;
    buf[len++] = 27;
    buf[len++] = '[';
    while (nd > 0) {
        buf[len++] = digits[--nd];
    }
    buf[len++] = 'D';
    qn_hal_stdout_tx_strn(buf, len);
}

void readline_init0() {
    memset(QN_STATE_VM(readline_hist), 0, sizeof(QN_STATE_VM(readline_hist)));
}

void readline_push_history(const char *line) {
    const char **hist = QN_STATE_VM(readline_hist);
    if (line[0] == '\0' || (hist[0] != nullptr && strcmp(hist[0], line) == 0)) {
        return;
    }
    size_t len = strlen(line);
    char *copy = (char *)m_malloc_maybe(len + 1);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, line, len + 1);
    memmove(hist + 1, hist, (QUARN_READLINE_HIST_SIZE - 1) * sizeof(hist[0]));
    hist[0] = copy;
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = rl.orig_line_len;
    rl.utf8_cont_chars = 0;
    rl.utf8_expected = 0;
    rl.prompt = prompt;
    write_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    auto_indent();
}

int readline_process_char(int c) {
    rl.old_char_len = char_count(rl.line->buf, rl.line->len);
    int result = process_char((uint8_t)c);
    if (result == -1) {
        rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    }
    return result;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(qn_hal_stdin_rx_chr());
        if (r >= 0) {
            return r;
        }
    }
}
