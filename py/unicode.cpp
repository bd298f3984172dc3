// UTF-8 walking and the ASCII character attribute table.
#include "py/unicode.h"

#include <cstring>

// Classifies ASCII characters through a table of attribute bits and walks UTF-8 text by telling
// lead bytes from continuation bytes. Counting, stepping and decoding all rest on that one test.
// utf8_get_char and utf8_next_char take no end pointer: they stop at the first byte that is not a
// continuation byte, so one must follow the character.
const uint8_t qn_char_attr_table[128] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x00
    0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00,  // 0x08
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x10
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x18
    0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // 0x20
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // 0x28
    0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45,  // 0x30
    0x45, 0x45, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // 0x38
    0x01, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x19,  // 0x40
    0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19,  // 0x48
    0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19,  // 0x50
    0x19, 0x19, 0x19, 0x01, 0x01, 0x01, 0x01, 0x01,  // 0x58
    0x01, 0x69, 0x69, 0x69, 0x69, 0x69, 0x69, 0x29,  // 0x60
    0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29,  // 0x68
    0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29,  // 0x70
    0x29, 0x29, 0x29, 0x01, 0x01, 0x01, 0x01, 0x00,  // 0x78
};

int unichar_xdigit_value(unichar c) {
    // Tested from the highest range down, because lower-case letters also lie above 'A'. 'f' gives
    // 102 - 97 + 10 = 15, and so does 'F'.
    if (c >= 'a') {
        return (int)(c - 'a' + 10);
    }
    if (c >= 'A') {
        return (int)(c - 'A' + 10);
    }
    return (int)(c - '0');
}

size_t utf8_lead_len(uint8_t lead) {
    size_t n = 0;
    // 0xE2 is 11100010 in binary, so the count is 3. The bound of 8 ends the loop for 0xFF.
    while (n < 8 && (lead & (0x80 >> n))) {
        ++n;
    }
    return n == 0 ? 1 : n;
}

unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    // The lead byte keeps the bits below its length marker.
    unichar mask = 0x40;
    c &= 0x7F;
    // For C3 A9 the lead byte is 0x43 after the mask; clearing its marker leaves 0x03, and the
    // loop below makes (0x03 << 6) | 0x29 = 0xE9.
    while (c & mask) {
        c &= ~mask;
        mask >>= 1;
    }
    while (utf8_is_continuation(*s)) {
        c = (c << 6) | (*s++ & 0x3F);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    // The first step is unconditional, so the walk advances even from the middle of a character.
    ++s;
    while (utf8_is_continuation(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_ptr_to_index(const uint8_t *start, const uint8_t *p) {
    size_t n = 0;
    for (const uint8_t *q = start; q < p; ++q) {
        // When p points inside a character, that character is counted, since its lead byte lies
        // before p.
        if (!utf8_is_continuation(*q)) {
            ++n;
        }
    }
    return n;
}

// Four bytes of text at a time, as one word.
static inline uint32_t load_word(const uint8_t *p) {
    uint32_t word;
    memcpy(&word, p, sizeof(word));
    return word;
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    // Continuation bytes (10xxxxxx) are counted a word at a time: each one
    // leaves bit 7 of its byte in the mask, and the multiplication adds the
    // four bytes of the mask into the top one.
    size_t continuations = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t word = load_word(s + i);
        uint32_t mask = (word & ~(word << 1) & 0x80808080u) >> 7;
        continuations += (mask * 0x01010101u) >> 24;
    }
    for (; i < len; ++i) {
        continuations += utf8_is_continuation(s[i]);
    }
    return len - continuations;
}

bool utf8_check(const uint8_t *p, size_t len) {
    size_t need = 0;
    for (size_t i = 0; i < len; ++i) {
        // Runs of ASCII, the common text, are passed over a word at a time.
        while (need == 0 && i + 4 <= len && (load_word(p + i) & 0x80808080u) == 0) {
            i += 4;
        }
        if (i >= len) {
            break;
        }
        uint8_t b = p[i];
        if (need > 0) {
            if (!utf8_is_continuation(b)) {
                return false;
            }
            --need;
        } else if (b < 0x80) {
            continue;
        } else if (b < 0xC0) {
            return false;
        } else if (b < 0xE0) {
            need = 1;
        } else if (b < 0xF0) {
            need = 2;
        } else if (b < 0xF8) {
            need = 3;
        } else {
            return false;
        }
    }
    return need == 0;
}

const uint8_t *utf8_skip_chars(const uint8_t *p, const uint8_t *end, size_t n) {
    while (n > 0 && p < end) {
        ++p;
        // The end is tested before each read, so a character cut off by end stops the walk there.
        while (p < end && utf8_is_continuation(*p)) {
            ++p;
        }
        --n;
    }
    return p;
}
