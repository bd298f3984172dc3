// Names: UTF-8 and UTF-16, case folding, the OEM code page of short names,
// making short names and their numeric tails, and the exFAT name hash and
// up-case table.
#include "lib/fat/fat_internal.h"

// Code page 437, the OEM code page short names are read and written in:
// Unicode values of bytes 0x80 to 0xFF.
static const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint16_t fat_oem_to_uni(uint8_t c) {
    return c < 0x80 ? c : cp437_high[c - 0x80];
}

// 0 when the character has no OEM form.
uint8_t fat_uni_to_oem(uint16_t c) {
    if (c < 0x80) {
        return (uint8_t)c;
    }
    for (int i = 0; i < 128; i++) {
        if (cp437_high[i] == c) {
            return (uint8_t)(0x80 + i);
        }
    }
    return 0;
}

// Simple case folding for the scripts whose names are most often seen:
// Latin (ASCII, Latin-1, Latin Extended-A), Greek, Cyrillic and the
// full-width Latin letters.  Names differing only in other letters' case
// count as different.
uint16_t fat_upcase(uint16_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') ? (uint16_t)(c - 0x20) : c;
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return (uint16_t)(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131) {
            return 0x49;
        }
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            return (c & 1) ? c : (uint16_t)(c - 1);
        }
        if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) {
            return c;
        }
        return (c & 1) ? (uint16_t)(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) {
        return (uint16_t)(c - 0x20);
    }
    if (c == 0x3C2) {
        return 0x3A3;
    }
    if (c >= 0x430 && c <= 0x44F) {
        return (uint16_t)(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return (uint16_t)(c - 0x50);
    }
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return (uint16_t)(c - 0x20);
    }
    return c;
}

// The exFAT up-case table of fat_upcase in its compressed form, where 0xFFFF
// followed by n stands for n characters that map to themselves.  Writes the
// units [first, first + count) to out and returns the table's length.
uint32_t fat_upcase_table(uint16_t *out, uint32_t first, uint32_t count) {
    uint32_t n = 0;
    uint32_t c = 0;
    while (c < 0x10000) {
        uint32_t run = 0;
        while (c + run < 0x10000 && fat_upcase((uint16_t)(c + run)) == c + run) {
            run++;
        }
        uint16_t units[2];
        uint32_t k;
        if (run > 2) {
            units[0] = 0xFFFF;
            units[1] = (uint16_t)(run > 0xFFFF ? 0xFFFF : run);
            k = 2;
            c += units[1];
        } else {
            units[0] = fat_upcase((uint16_t)c);
            k = 1;
            c++;
        }
        for (uint32_t i = 0; i < k; i++, n++) {
            if (out != nullptr && n >= first && n - first < count) {
                out[n - first] = units[i];
            }
        }
    }
    return n;
}

// The next code point of a UTF-8 string, -1 for a malformed sequence.
int fat_utf8_decode(const char **pp, const char *end) {
    const uint8_t *p = (const uint8_t *)*pp;
    if ((const char *)p >= end) {
        return -1;
    }
    uint32_t c = *p++;
    int extra;
    uint32_t min;
    if (c < 0x80) {
        *pp = (const char *)p;
        return (int)c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        c &= 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        c &= 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        c &= 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    for (int i = 0; i < extra; i++) {
        if ((const char *)p >= end || (*p & 0xC0) != 0x80) {
            return -1;
        }
        c = c << 6 | (*p++ & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return -1;
    }
    *pp = (const char *)p;
    return (int)c;
}

uint32_t fat_utf8_encode(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12);
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18);
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Converts a NUL-terminated UTF-16 name; unpaired surrogates become U+FFFD.
// Returns the length written, 0 when it does not fit (out is then empty).
uint32_t fat_utf16_to_utf8(const uint16_t *src, char *out, uint32_t size) {
    uint32_t n = 0;
    for (uint32_t i = 0; src[i] != 0; i++) {
        uint32_t cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        char tmp[4];
        uint32_t k = fat_utf8_encode(cp, tmp);
        if (n + k + 1 > size) {
            if (size > 0) {
                out[0] = 0;
            }
            return 0;
        }
        memcpy(out + n, tmp, k);
        n += k;
    }
    if (size > 0) {
        out[n] = 0;
    }
    return n;
}

uint16_t fat_name_hash(const uint16_t *name) {
    uint16_t hash = 0;
    for (; *name; name++) {
        uint16_t c = fat_upcase(*name);
        hash = (uint16_t)(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (c & 0xFF));
        hash = (uint16_t)(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (c >> 8));
    }
    return hash;
}

bool fat_names_equal(const uint16_t *a, const uint16_t *b) {
    for (;; a++, b++) {
        if (fat_upcase(*a) != fat_upcase(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

static bool is_illegal(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c < 0x80 && strchr("\"*:<>?|", (int)c) != nullptr);
}

// Parses one path segment into fs->lfnbuf and, on FAT, makes its short name
// in dp->fn with the name status in dp->fn[11].
fat_result_t fat_create_name(fat_dir_t *dp, const char *seg, uint32_t len) {
    fat_fs_t *fs = dp->obj.fs;
    uint16_t *lfn = fs->lfnbuf;
    const char *p = seg;
    const char *end = seg + len;
    uint32_t n = 0;
    while (p < end) {
        int c = fat_utf8_decode(&p, end);
        if (c < 0 || is_illegal((uint32_t)c)) {
            return FAT_INVALID_NAME;
        }
        uint32_t units = c >= 0x10000 ? 2 : 1;
        if (n + units > FAT_MAX_LFN) {
            return FAT_INVALID_NAME;
        }
        if (units == 2) {
            lfn[n++] = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
            lfn[n++] = (uint16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            lfn[n++] = (uint16_t)c;
        }
    }
    // Trailing spaces and dots are not part of a name.
    while (n > 0 && (lfn[n - 1] == ' ' || lfn[n - 1] == '.')) {
        n--;
    }
    if (n == 0) {
        return FAT_INVALID_NAME;
    }
    lfn[n] = 0;
    memset(dp->fn, ' ', 11);
    dp->fn[11] = 0;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        return FAT_OK;
    }
    uint8_t cf = 0;
    uint32_t si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') {
        si++;
    }
    if (si > 0) {
        cf |= NS_LOSS | NS_LFN;
    }
    int dot = -1;
    for (uint32_t k = n; k > si; k--) {
        if (lfn[k - 1] == '.') {
            dot = (int)(k - 1);
            break;
        }
    }
    uint32_t i = 0;
    uint32_t limit = 8;
    uint8_t body_case = 0;
    uint8_t ext_case = 0;
    uint8_t *cases = &body_case;
    for (uint32_t k = si; k < n; k++) {
        uint16_t c = lfn[k];
        if ((int)k == dot) {
            i = 8;
            limit = 11;
            cases = &ext_case;
            continue;
        }
        if (c == ' ' || c == '.') {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= limit) {
            cf |= NS_LOSS | NS_LFN;
            if (dot < 0 || (int)k > dot) {
                break;
            }
            k = (uint32_t)dot - 1;
            continue;
        }
        uint8_t b;
        if (c >= 0x80) {
            b = fat_uni_to_oem(fat_upcase(c));
            cf |= NS_LFN;
            if (b == 0) {
                b = '_';
                cf |= NS_LOSS;
            }
        } else if (strchr("+,;=[]", c) != nullptr) {
            b = '_';
            cf |= NS_LOSS | NS_LFN;
        } else {
            b = (uint8_t)c;
            if (c >= 'A' && c <= 'Z') {
                *cases |= 2;
            } else if (c >= 'a' && c <= 'z') {
                *cases |= 1;
                b = (uint8_t)(c - 0x20);
            }
        }
        dp->fn[i++] = b;
    }
    if (dp->fn[0] == ' ') {
        cf |= NS_LOSS | NS_LFN;
    }
    if (dp->fn[0] == 0xE5) {
        dp->fn[0] = 0x05;
    }
    if (body_case == 3 || ext_case == 3) {
        cf |= NS_LFN;
    }
    if (!(cf & NS_LFN)) {
        if (body_case == 1) {
            cf |= NS_BODY;
        }
        if (ext_case == 1) {
            cf |= NS_EXT;
        }
    }
    dp->fn[11] = cf;
    return FAT_OK;
}

// A short name with a numeric tail: seq 1 to 4 give BODY~1 to BODY~4, later
// ones mix a hash of the long name into the body so that long runs of
// similar names find a free alias quickly.
void fat_gen_numname(uint8_t *dst, const uint8_t *src, const uint16_t *lfn, uint32_t seq) {
    memcpy(dst, src, 11);
    char tail[12];
    uint32_t t = sizeof tail;
    uint32_t num = seq;
    if (seq > 4) {
        uint32_t h = seq;
        for (const uint16_t *p = lfn; *p; p++) {
            h = (h * 31 + *p) & 0xFFFF;
        }
        num = seq - 4;
        do {
            tail[--t] = (char)('0' + num % 10);
            num /= 10;
        } while (num);
        tail[--t] = '~';
        for (int k = 0; k < 4; k++) {
            uint32_t d = h & 0xF;
            tail[--t] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
            h >>= 4;
        }
        // Keep at most two characters of the body before the hash.
        for (int k = 2; k < 8; k++) {
            dst[k] = ' ';
        }
    } else {
        do {
            tail[--t] = (char)('0' + num % 10);
            num /= 10;
        } while (num);
        tail[--t] = '~';
    }
    uint32_t tlen = sizeof tail - t;
    uint32_t body = 0;
    while (body < 8 && dst[body] != ' ') {
        body++;
    }
    if (body + tlen > 8) {
        body = 8 - tlen;
    }
    memcpy(dst + body, tail + t, tlen);
    for (uint32_t k = body + tlen; k < 8; k++) {
        dst[k] = ' ';
    }
}
