// Interned strings.
//
// A qstr is a small unsigned index naming a text that exists once.  The
// static and main pools are generated at build time from the QN_QSTR_ names
// the sources use; further texts are interned at run time into pools and
// text chunks on the collected heap, dropped when the instance ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// The generated enumeration QN_QSTRnull, QN_QSTR_, QN_QSTR___dir__, ...,
// QN_QSTRnumber_of_static, ..., QN_QSTRnumber_of.
#include "genhdr/qstrdefs.generated.h"

// Clang's C++ does not initialise a flexible array member, so there the
// generated pools' array gets a bound; run-time pools are sized from the
// array's offset, which is the same either way.
#if defined(__clang__)
#define QSTR_POOL_STATIC_BOUND 2048
#else
#define QSTR_POOL_STATIC_BOUND
#endif
struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[QSTR_POOL_STATIC_BOUND];
};
static_assert(offsetof(qstr_pool_t, qstrs) == 24, "run-time pools are laid out as record + 4*alloc + alloc + alloc");

extern const qstr_pool_t qstr_static_pool;
extern const qstr_pool_t qstr_main_pool;

void qstr_init();
void qstr_reset();

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);

// The hash of a text as Python sees it (hash(), dict and set slots): 30
// bits, never 0, the same for an interned string and a str object of the
// same text.  The pools keep only one byte of it per entry, which is too
// little to spread a table of many string keys.
constexpr size_t qn_str_full_hash_of(const char *data, size_t len) {
    uint32_t hash = 5381;
    for (size_t i = 0; i < len; ++i) {
        hash = (hash * 33) ^ (uint8_t)data[i];
    }
    // Mix the high bits down, since tables take the hash modulo their size.
    hash ^= hash >> 15;
    hash *= 0x2c1b3c6dU;
    hash ^= hash >> 12;
    hash &= 0x3FFFFFFF;
    return hash == 0 ? 1 : hash;
}
static inline size_t qn_str_full_hash(const uint8_t *data, size_t len) {
    return qn_str_full_hash_of((const char *)data, len);
}
// The full hash of a qstr, from a cache of recent ones: map lookups by
// interned name would otherwise hash the text every time.
#define QSTR_FULL_HASH_CACHE_SIZE (1024)
struct qstr_full_hash_entry_t {
    qstr q;
    uint32_t hash;
};
extern qstr_full_hash_entry_t qstr_full_hash_cache[QSTR_FULL_HASH_CACHE_SIZE];
size_t qstr_full_hash_fill(qstr q);
static inline size_t qstr_full_hash(qstr q) {
    const qstr_full_hash_entry_t *entry = &qstr_full_hash_cache[q & (QSTR_FULL_HASH_CACHE_SIZE - 1)];
    if (entry->q == q && entry->hash != 0) {
        return entry->hash;
    }
    return qstr_full_hash_fill(q);
}
qstr qstr_find_strn(const char *str, size_t str_len);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);
