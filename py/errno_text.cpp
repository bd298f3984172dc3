/*
 * Finds an errno number's message by linear search of a constant table expanded from
 * QN_FOR_EACH_ERRNO.
 */
#include "py/objexcept.h"
#include "py/qnerrno.h"

struct errno_text_t {
    int number;
    const char *text;
};

static const errno_text_t errno_texts[] = {
#define QN_ERRNO_TEXT(name, number, text) {number, text},
    QN_FOR_EACH_ERRNO(QN_ERRNO_TEXT)
#undef QN_ERRNO_TEXT
};

// Returns null for an unlisted number, so callers must check before using the text.
const char *qn_errno_to_str_maybe(qn_int_t errno_value) {
    for (const errno_text_t &e : errno_texts) {
        if (e.number == errno_value) {
            return e.text;
        }
    }
    return nullptr;
}
