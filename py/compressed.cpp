/*
 * Expands a stored message into plain text. decompress pulls symbols from a bit stream until
 * msg->length bytes are out, and a symbol yields a character, a dictionary word or an interned
 * string. The reader and the output record carry the position between helpers, so bits must be
 * consumed strictly in order.
 */
#include "py/compressed.h"

#include "py/misc.h"
#include "py/qstr.h"
#include "py/print.h"

struct bit_reader_t {
    const uint8_t *data;
    uint8_t mask;
};

// Bits come highest first. The pointer moves on once the mask runs out, but the next byte is not
// read until another bit is wanted.
static int next_bit(bit_reader_t *r) {
    int bit = (*r->data & r->mask) != 0;
    r->mask >>= 1;
    if (r->mask == 0) {
        r->mask = 0x80;
        r->data++;
    }
    return bit;
}

static int decode_symbol(bit_reader_t *r) {
    unsigned code = 0, limit = 0, offset = 0;
    for (int length = 1; length <= QN_COMPRESSED_MAX_CODE_LEN; ++length) {
        code = code * 2 + next_bit(r);
        if (code < limit) {
            break;
        }
        limit = 2 * limit + compress_lengths[length];
        offset += compress_lengths[length];
    }
    return compress_values[code + offset - limit];
}

struct output_t {
    char *buf;
    size_t len;
    size_t cap;
};

// Text beyond cap is dropped silently, which keeps one byte free for the terminator.
static void put(output_t *out, const char *s, size_t n) {
    for (size_t i = 0; i < n && out->len < out->cap; ++i) {
        out->buf[out->len++] = s[i];
    }
}

// Emits a character or dictionary-word symbol; a word's characters are
// themselves symbols.  Words never contain themselves, so the depth is
// bounded by the dictionary size.
static void put_symbol(output_t *out, uint8_t symbol, int depth) {
    // Words are grouped by length, starting at two characters. If the first group held 2 words,
    // symbol 130 would give n = 2, skip 4 characters and pick the first three-character word.
    if (symbol >= 128 && symbol <= 210 && depth < 8) {
        size_t n = symbol - 128;
        const char *word = compress_words;
        size_t word_len = 2;
        for (size_t group = 0; group < 10; ++group, ++word_len) {
            size_t count = compress_wlencount[group];
            if (n < count) {
                word += n * word_len;
                for (size_t i = 0; i < word_len; ++i) {
                    put_symbol(out, (uint8_t)word[i], depth + 1);
                }
                return;
            }
            n -= count;
            word += count * word_len;
        }
        return;
    }
    uint8_t utf8[4];
    size_t n = utf8_encode(symbol, utf8);
    put(out, (const char *)utf8, n);
}

size_t decompress_length(qn_rom_error_text_t msg) {
    return (size_t)msg->length + 1;
}

char *decompress(qn_rom_error_text_t msg, char *buf) {
    output_t out = {buf, 0, msg->length};
    bit_reader_t reader = {msg->data, 0x80};
    while (out.len < out.cap) {
        size_t before = out.len;
        int symbol = decode_symbol(&reader);
        // Symbol 1 is an escape: the next 11 bits are a raw qstr number, not a coded symbol.
        if (symbol == 1) {
            qstr q = 0;
            for (int i = 0; i < 11; ++i) {
                q = q * 2 + next_bit(&reader);
            }
            size_t len;
            const uint8_t *text = qstr_data(q, &len);
            put(&out, (const char *)text, len);
        } else {
            put_symbol(&out, (uint8_t)symbol, 0);
        }
        // A symbol that adds nothing would otherwise let the loop run on past the data.
        if (out.len == before) {
            break;
        }
    }
    buf[out.len] = '\0';
    return buf;
}

void serial_write_compressed(qn_rom_error_text_t msg) {
    // length is a single byte, so 255 characters and the NUL always fit.
    char buf[256];
    decompress(msg, buf);
    qn_print_str(&qn_plat_print, buf);
}
