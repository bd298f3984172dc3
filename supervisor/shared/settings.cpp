// The settings reader.  Every lookup opens the file, scans it from the start
// and closes it, so that an edited file counts from the next lookup; only
// the lines before the first table header are searched.
#include <cstring>

#include "py/objstr.h"
#include "py/parsedecimal.h"
#include "py/print.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

static const char SETTINGS_PATH[] = "/settings.toml";

// Where a value goes: a growable buffer, or a fixed one whose length keeps
// counting past its capacity so that the caller sees the overflow.
struct sink_t {
    // When set, bytes go here and buf and cap are not used.
    vstr_t *vstr;
    char *buf;
    // Text bytes that fit in buf, not counting the NUL that get_fixed adds.
    size_t cap;
    size_t len;
};

// The length grows even for a dropped byte: 20 bytes put into a cap of 15 leave len at 20, which
// get_fixed takes as overflow.
static void put(sink_t *sink, uint8_t byte) {
    if (sink->vstr != nullptr) {
        vstr_add_byte(sink->vstr, byte);
    } else if (sink->len < sink->cap) {
        sink->buf[sink->len] = (char)byte;
    }
    ++sink->len;
}

// Encodes a code point in one to four bytes; U+00E9 becomes 0xC3 0xA9 and U+20AC becomes 0xE2 0x82
// 0xAC. The caller has already refused values above 0x10FFFF.
static void put_utf8(sink_t *sink, uint32_t cp) {
    if (cp < 0x80) {
        put(sink, (uint8_t)cp);
    } else if (cp < 0x800) {
        put(sink, (uint8_t)(0xC0 | (cp >> 6)));
        put(sink, (uint8_t)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(sink, (uint8_t)(0xE0 | (cp >> 12)));
        put(sink, (uint8_t)(0x80 | ((cp >> 6) & 0x3F)));
        put(sink, (uint8_t)(0x80 | (cp & 0x3F)));
    } else {
        put(sink, (uint8_t)(0xF0 | (cp >> 18)));
        put(sink, (uint8_t)(0x80 | ((cp >> 12) & 0x3F)));
        put(sink, (uint8_t)(0x80 | ((cp >> 6) & 0x3F)));
        put(sink, (uint8_t)(0x80 | (cp & 0x3F)));
    }
}

// White space other than the newline.
static bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Consumes the byte it returns, which may be a newline or -1 at the end of the file, so the caller
// must deal with that byte itself.
static int skip_blanks(drive_file_t *file) {
    int c;
    do {
        c = filesystem_read_byte(file);
    } while (is_blank(c));
    return c;
}

// Skips to just past the end of the line; c is the byte already read.
static void skip_line(drive_file_t *file, int c) {
    // If c is already the newline, nothing more is read; reading on would swallow the following
    // line.
    while (c != '\n' && c != -1) {
        c = filesystem_read_byte(file);
    }
}

// Gives -1 for anything that is not a hex digit, including the end-of-file value, so callers need
// no separate test for it. parse_int also uses it for decimal and octal and compares the result
// with its base.
static int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Starts just after the opening quote. The value must close on the same line, and only blanks or a
// comment may follow it. Bytes read before an error stay in the sink.
static settings_err_t read_quoted(drive_file_t *file, sink_t *sink) {
    for (;;) {
        int c = filesystem_read_byte(file);
        if (c == -1 || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            put(sink, (uint8_t)c);
            continue;
        }
        c = filesystem_read_byte(file);
        switch (c) {
            case -1:
            case '\n':
                return SETTINGS_ERR_BAD_VALUE;
            case 'b': put(sink, 0x08); break;
            case 'f': put(sink, 0x0C); break;
            case 'n': put(sink, 0x0A); break;
            case 'r': put(sink, 0x0D); break;
            case 't': put(sink, 0x09); break;
            case 'v': put(sink, 0x0B); break;
            case 'u':
            case 'U': {
                // Eight digits fill the 32 bits of cp exactly, so the shifts below lose nothing,
                // and the range check can wait until all the digits are read.
                int digits = c == 'u' ? 4 : 8;
                uint32_t cp = 0;
                for (int i = 0; i < digits; ++i) {
                    int v = hex_value(filesystem_read_byte(file));
                    if (v < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    cp = (cp << 4) | (uint32_t)v;
                }
                if (cp > 0x10FFFF) {
                    return SETTINGS_ERR_UNICODE;
                }
                put_utf8(sink, cp);
                break;
            }
            default:
                // Any other escaped character stands for itself, which is how a quote or a
                // backslash gets into a value.
                put(sink, (uint8_t)c);
                break;
        }
    }
    int c = skip_blanks(file);
    if (c != -1 && c != '\n' && c != '#') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// c is the first byte of the value, already read by the caller. A '#' ends the value even without
// a blank before it.
static settings_err_t read_unquoted(drive_file_t *file, int c, sink_t *sink) {
    // Trailing blanks are held back until more text follows them.
    size_t blanks = 0;
    uint8_t held[64];
    while (c != -1 && c != '\n' && c != '#') {
        // Blanks at the end are never written: "abc  # note" gives "abc", while "a b" keeps its
        // inner space. This also drops the carriage return of a CR LF line ending.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (blanks < sizeof(held)) {
                held[blanks] = (uint8_t)c;
            }
            ++blanks;
        } else {
            for (size_t i = 0; i < blanks; ++i) {
                // Only the first 64 blanks of a run are remembered exactly; later ones come out as
                // plain spaces, though their number is kept.
                put(sink, i < sizeof(held) ? held[i] : ' ');
            }
            blanks = 0;
            put(sink, (uint8_t)c);
        }
        c = filesystem_read_byte(file);
    }
    return SETTINGS_OK;
}

// The first line with the key decides the result, even if its value is malformed. The sink may
// hold part of a value after an error, and quoted is written only once a value has begun.
static settings_err_t get_value(const char *key, sink_t *sink, bool *quoted) {
    drive_file_t file;
    if (!filesystem_read_open(&file, SETTINGS_PATH)) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    size_t key_len = strlen(key);
    for (;;) {
        int c = skip_blanks(&file);
        if (c == -1 || c == '[') {
            break;
        }
        if (c == '\n') {
            // An empty line ends here; the next line is a line of its own.
            continue;
        }
        // The key is compared as the bytes arrive, so the line needs no buffer. On a mismatch c is
        // the byte that differed, and skip_line must get it because it may be the newline.
        size_t i = 0;
        while (i < key_len && c == (uint8_t)key[i]) {
            ++i;
            c = filesystem_read_byte(&file);
        }
        if (i < key_len) {
            skip_line(&file, c);
            continue;
        }
        if (is_blank(c)) {
            c = skip_blanks(&file);
        }
        // This also rejects longer names that begin with the key: looking up "AB" on the line
        // "ABC=1" stops here at 'C'.
        if (c != '=') {
            skip_line(&file, c);
            continue;
        }
        c = skip_blanks(&file);
        if (c == -1 || c == '\n') {
            result = SETTINGS_ERR_BAD_VALUE;
        } else if (c == '"') {
            *quoted = true;
            result = read_quoted(&file, sink);
        } else {
            *quoted = false;
            result = read_unquoted(&file, c, sink);
        }
        break;
    }
    // Each way out of the loop comes through here, so an opened file is closed whatever the
    // result.
    filesystem_read_close(&file);
    return result;
}

// The value in a fixed buffer with its terminating NUL.
static settings_err_t get_fixed(const char *key, char *buf, size_t size, bool *quoted) {
    // One byte is kept back for the NUL, so size must be at least 1; with 0 the subtraction would
    // wrap to a huge capacity.
    sink_t sink = {nullptr, buf, size - 1, 0};
    settings_err_t result = get_value(key, &sink, quoted);
    if (result == SETTINGS_OK && sink.len > sink.cap) {
        result = SETTINGS_ERR_LENGTH;
    }
    // The buffer is terminated for failures too; when the key is not found it holds an empty
    // string.
    buf[sink.len <= sink.cap ? sink.len : sink.cap] = '\0';
    return result;
}

// Prints only for a malformed or oversized value. A missing file or key stays silent, so callers
// can look up optional settings without noise.
static void report(const char *key, settings_err_t result) {
    const char *what;
    switch (result) {
        case SETTINGS_ERR_UNICODE: what = "Invalid unicode escape"; break;
        case SETTINGS_ERR_BAD_VALUE: what = "Invalid format"; break;
        case SETTINGS_ERR_LENGTH: what = "Internal error"; break;
        default: return;
    }
    qn_printf(&qn_plat_print, "An error occurred while retrieving '%s':\n%s\n", key, what);
}

static settings_err_t parse_bool(const char *text, bool *value) {
    if (strcmp(text, "true") == 0) {
        *value = true;
    } else if (strcmp(text, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// Like strtol with base 0, but refusing values beyond 32 bits instead of
// clamping them.
static settings_err_t parse_int(const char *text, int32_t *value) {
    const char *p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    unsigned base = 10;
    // The prefix counts only when a hex digit follows. A bare "0x" is taken as octal 0 with a
    // stray 'x' after it and is refused below.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading zero is not skipped, so "0" alone still has a digit. "010" gives 8, and "08"
        // fails because the 8 is left over.
        base = 8;
    }
    uint64_t v = 0;
    const char *digits = p;
    for (;; ++p) {
        int d = hex_value(*p);
        if (d < 0 || (unsigned)d >= base) {
            break;
        }
        v = v * base + (unsigned)d;
        // Checking after each digit keeps v far from overflowing 64 bits, however long the text.
        // The limit is one above the largest positive value because -2147483648 needs that
        // magnitude.
        if (v > 0x80000000u) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    if (p == digits) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') {
        ++p;
    }
    // The whole text must be used up, and the extra magnitude is for negatives only: "2147483648"
    // is refused and "-2147483648" accepted.
    if (*p != '\0' || (!negative && v > 0x7FFFFFFFu)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = negative ? (int32_t)(0 - (uint32_t)v) : (int32_t)v;
    return SETTINGS_OK;
}

static settings_err_t parse_float(const char *text, float *value) {
    const char *p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // The special words are matched exactly, after an optional sign; the sign has no effect on
    // "nan".
    if (strcmp(p, "inf") == 0) {
        *value = negative ? -__builtin_inff() : __builtin_inff();
        return SETTINGS_OK;
    }
    if (strcmp(p, "nan") == 0) {
        *value = __builtin_nanf("");
        return SETTINGS_OK;
    }
    size_t len = strlen(text);
    qn_float_t f;
    const char *end = qn_parse_float_internal(text, len, &f);
    // The parser gets the text with its sign and must stop exactly at the end, so trailing
    // characters make the value invalid.
    if (end == nullptr || end != text + len || len == 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = f;
    return SETTINGS_OK;
}

// Accepts quoted and unquoted values of any length and prints no message.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    sink_t sink = {vstr, nullptr, 0, 0};
    bool quoted;
    return get_value(key, &sink, &quoted);
}

settings_err_t settings_get_str(const char *key, char *buffer, size_t size) {
    bool quoted = false;
    settings_err_t result = get_fixed(key, buffer, size, &quoted);
    // A string setting must be quoted; a bare word is reported as a bad format although its text
    // is already in the buffer.
    if (result == SETTINGS_OK && !quoted) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, result);
    return result;
}

// Does not print a message on failure, unlike the string, integer and float getters.
settings_err_t settings_get_bool(const char *key, bool *value) {
    char buf[16];
    bool quoted = false;
    settings_err_t result = get_fixed(key, buf, sizeof(buf), &quoted);
    if (result == SETTINGS_OK) {
        result = quoted ? SETTINGS_ERR_BAD_VALUE : parse_bool(buf, value);
    }
    return result;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    // Holds 15 characters, enough for "-2147483648" with its 11; longer text gives
    // SETTINGS_ERR_LENGTH.
    char buf[16];
    bool quoted = false;
    settings_err_t result = get_fixed(key, buf, sizeof(buf), &quoted);
    if (result == SETTINGS_OK) {
        result = quoted ? SETTINGS_ERR_BAD_VALUE : parse_int(buf, value);
    }
    report(key, result);
    return result;
}

settings_err_t settings_get_float(const char *key, float *value) {
    char buf[48];
    bool quoted = false;
    settings_err_t result = get_fixed(key, buf, sizeof(buf), &quoted);
    if (result == SETTINGS_OK) {
        result = quoted ? SETTINGS_ERR_BAD_VALUE : parse_float(buf, value);
    }
    report(key, result);
    return result;
}

settings_err_t settings_get_obj(const char *key, qn_obj_t *value) {
    // At most 31 bytes of text fit, for quoted strings too; more is a length error, returned
    // without a message.
    char buf[32];
    bool quoted = false;
    settings_err_t result = get_fixed(key, buf, sizeof(buf), &quoted);
    if (result != SETTINGS_OK) {
        return result;
    }
    if (quoted) {
        *value = qn_obj_new_str(buf, strlen(buf));
        return SETTINGS_OK;
    }
    bool b;
    int32_t i;
    float f;
    // The order sets the type: integers go before floats so that "1" becomes an integer. "1.5"
    // fails parse_int at the point, and "3000000000" fails it by size, so both are then tried as
    // floats.
    if (parse_bool(buf, &b) == SETTINGS_OK) {
        *value = qn_obj_new_bool(b);
    } else if (parse_int(buf, &i) == SETTINGS_OK) {
        *value = qn_obj_new_int(i);
    } else if (parse_float(buf, &f) == SETTINGS_OK) {
        *value = qn_obj_new_float(f);
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}
