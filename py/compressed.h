// Message texts, stored compressed and expanded only when formatted.
//
// Code names a message as QN_ERROR_TEXT("text"); the build compresses every
// such text into its own read-only object and maps the text to it at compile
// time, so a message the build did not see cannot compile.
#pragma once

#include <cstddef>
#include <cstdint>

// Clang's C++ does not initialise a flexible array member, so there the
// data gets a bound as long as the longest text.
#if defined(__clang__)
#define QN_COMPRESSED_STATIC_BOUND 255
#else
#define QN_COMPRESSED_STATIC_BOUND
#endif
struct compressed_string {
    uint8_t length;
    uint8_t data[QN_COMPRESSED_STATIC_BOUND];
};
typedef const compressed_string *qn_rom_error_text_t;

constexpr uint32_t qn_text_hash(const char *text, size_t len) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < len; ++i) {
        h = (h ^ (uint8_t)text[i]) * 0x01000193u;
    }
    return h;
}

template <uint32_t Hash>
struct qn_rom_text_t;

#define QN_ERROR_TEXT(s) (qn_rom_text_t<qn_text_hash(s, sizeof(s) - 1)>::value)

#include "genhdr/compressed.generated.h"

// The expansion tables, generated with the messages.
extern const uint8_t compress_lengths[];
extern const uint8_t compress_values[];
extern const uint8_t compress_wlencount[];
extern const char compress_words[];

// Expanded length plus one for the terminating NUL.
size_t decompress_length(qn_rom_error_text_t msg);
// Expands msg into buf (decompress_length bytes) and returns buf.
char *decompress(qn_rom_error_text_t msg, char *buf);
void serial_write_compressed(qn_rom_error_text_t msg);

// Every message with its source text, for the build's self-check.
struct qn_compressed_check_t {
    qn_rom_error_text_t msg;
    const char *text;
};
extern const qn_compressed_check_t qn_compressed_check[];
extern const size_t qn_compressed_check_count;
