// The printer: every object, message and traceback becomes text through a
// qn_print_t, a data pointer and a function that writes bytes.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/compressed.h"
#include "py/qnhal.h"

typedef void (*qn_print_strn_t)(void *data, const char *str, size_t len);

struct qn_print_t {
    void *data;
    qn_print_strn_t print_strn;
};

// The printer of JSON output, with the texts between items and between a
// key and its value: it writes through to inner, and the list, tuple and
// dict printers take the separators from it when they print in JSON mode
// (any other printer in JSON mode gets the usual ones).
struct qn_print_ext_t {
    qn_print_t base;
    const char *item_separator;
    const char *key_separator;
    const qn_print_t *inner;
};
inline void qn_print_ext_strn(void *data, const char *str, size_t len) {
    const qn_print_t *inner = ((const qn_print_ext_t *)data)->inner;
    inner->print_strn(inner->data, str, len);
}
static inline const qn_print_ext_t *qn_print_ext_of(const qn_print_t *print, bool json) {
    return json && print->print_strn == qn_print_ext_strn ? (const qn_print_ext_t *)print : nullptr;
}
static inline const char *qn_print_item_separator(const qn_print_t *print, bool json) {
    const qn_print_ext_t *ext = qn_print_ext_of(print, json);
    return ext != nullptr ? ext->item_separator : ", ";
}
static inline const char *qn_print_key_separator(const qn_print_t *print, bool json) {
    const qn_print_ext_t *ext = qn_print_ext_of(print, json);
    return ext != nullptr ? ext->key_separator : ": ";
}

// The console, with newline conversion, and the current sys.stdout.
extern const qn_print_t qn_plat_print;
extern const qn_print_t qn_sys_stdout_print;

// Format flags of qn_print_strn and the number printers.
#define PF_FLAG_LEFT_ADJUST (0x001)
#define PF_FLAG_SHOW_SIGN (0x002)
#define PF_FLAG_SPACE_SIGN (0x004)
#define PF_FLAG_SHOW_PREFIX (0x008)
#define PF_FLAG_PAD_AFTER_SIGN (0x010)
#define PF_FLAG_CENTER_ADJUST (0x020)
#define PF_FLAG_ADD_PERCENT (0x040)
#define PF_FLAG_SHOW_OCTAL_LETTER (0x080)
#define PF_FLAG_ALWAYS_DECIMAL (0x100)
#define PF_FLAG_SEP_POS (9)

// Takes c into flags and fill if it is one of the flag characters - + space
// and 0 that both printf-style formatters accept; false if it is not.
bool qn_print_parse_flag(char c, unsigned int *flags, char *fill);
int qn_print_str(const qn_print_t *print, const char *str);
int qn_print_strn(const qn_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width);
// An integer object (or anything integer-like) in the given base; base_char
// is 'a' or 'A' and decides the case of digits and prefix letters.
int qn_print_qn_int(const qn_print_t *print, qn_obj_t x, int base, int base_char, unsigned int flags, char fill,
                    int width, int prec);
int qn_print_float(const qn_print_t *print, qn_float_t f, char fmt, unsigned int flags, char fill, int width, int prec);
int qn_printf(const qn_print_t *print, const char *fmt, ...);
int qn_vprintf(const qn_print_t *print, const char *fmt, va_list args);
int qn_cprintf(const qn_print_t *print, qn_rom_error_text_t fmt, ...);
int qn_vcprintf(const qn_print_t *print, qn_rom_error_text_t fmt, va_list args);

