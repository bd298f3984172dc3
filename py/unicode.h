// UTF-8 text and the ASCII character classes.
//
// Strings are stored as UTF-8 and measured in bytes; character positions are
// found by walking the bytes.  Classification and case conversion cover
// ASCII only: every class test is false for code points of 128 and above.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t unichar;

// Bits of the character attribute table.
#define QN_CHAR_PRINT (0x01)
#define QN_CHAR_SPACE (0x02)
#define QN_CHAR_DIGIT (0x04)
#define QN_CHAR_ALPHA (0x08)
#define QN_CHAR_UPPER (0x10)
#define QN_CHAR_LOWER (0x20)
#define QN_CHAR_XDIGIT (0x40)

extern const uint8_t qn_char_attr_table[128];

static inline bool unichar_has_attr(unichar c, uint8_t attr) {
    return c < 128 && (qn_char_attr_table[c] & attr) != 0;
}
static inline bool unichar_isspace(unichar c) { return unichar_has_attr(c, QN_CHAR_SPACE); }
static inline bool unichar_isalpha(unichar c) { return unichar_has_attr(c, QN_CHAR_ALPHA); }
static inline bool unichar_isprint(unichar c) { return unichar_has_attr(c, QN_CHAR_PRINT); }
static inline bool unichar_isdigit(unichar c) { return unichar_has_attr(c, QN_CHAR_DIGIT); }
static inline bool unichar_isxdigit(unichar c) { return unichar_has_attr(c, QN_CHAR_XDIGIT); }
static inline bool unichar_isupper(unichar c) { return unichar_has_attr(c, QN_CHAR_UPPER); }
static inline bool unichar_islower(unichar c) { return unichar_has_attr(c, QN_CHAR_LOWER); }
static inline bool unichar_isident(unichar c) {
    return unichar_has_attr(c, QN_CHAR_ALPHA | QN_CHAR_DIGIT) || c == '_';
}
static inline unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
static inline unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }
// 0-15 for a hex digit; the caller checks unichar_isxdigit first.
int unichar_xdigit_value(unichar c);

static inline bool utf8_is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Byte length of the sequence a lead byte starts: its count of leading 1
// bits, at least 1.
size_t utf8_lead_len(uint8_t lead);
// The code point at a lead byte; the continuation bytes that follow it are
// consumed while they are 0x80-0xBF.
unichar utf8_get_char(const uint8_t *s);
const uint8_t *utf8_next_char(const uint8_t *s);
// The number of characters that start before p.
size_t utf8_ptr_to_index(const uint8_t *start, const uint8_t *p);
// The number of characters (bytes that are not continuation bytes).
size_t utf8_charlen(const uint8_t *s, size_t len);
bool utf8_check(const uint8_t *p, size_t len);
// Walks n characters forward from p without passing end; returns where it
// stopped.
const uint8_t *utf8_skip_chars(const uint8_t *p, const uint8_t *end, size_t n);
