#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t hash = 5381;
    for (size_t i = 0; i < len; ++i) {
        hash = (hash * 33) ^ data[i];
    }
    hash &= 0xFF;
    return hash == 0 ? 1 : (qstr_hash_t)hash;
}

// Full hashes of recently used qstrs, by the low bits of the number: map
// lookups by interned name would otherwise hash the text every time.  A
// qstr's text never changes while it lives; the cache is cleared whenever
// the pools start afresh, since numbers are then reused.
qstr_full_hash_entry_t qstr_full_hash_cache[QSTR_FULL_HASH_CACHE_SIZE];

size_t qstr_full_hash_fill(qstr q) {
    auto *entry = &qstr_full_hash_cache[q & (QSTR_FULL_HASH_CACHE_SIZE - 1)];
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    size_t hash = qn_str_full_hash(data, len);
    entry->q = q;
    entry->hash = (uint32_t)hash;
    return hash;
}

// An index from text to qstr beside the pools, so that finding a text (done
// for every new str, to share interned text) need not scan every pool.  It
// holds qstr numbers by full hash with linear probing and covers every qstr
// while it is at most half full; past that, finds scan the pools again.
#define QSTR_INDEX_SIZE (4096)
static qstr qstr_index[QSTR_INDEX_SIZE];
// The hash bits above the slot number of each entry, so that a probe
// rejects most other texts without reading them.
static uint16_t qstr_index_check[QSTR_INDEX_SIZE];
static size_t qstr_index_used;

static inline uint16_t index_check(size_t hash) {
    return (uint16_t)(hash >> 12);
}
static bool qstr_index_complete;

// One bit per (length, first, middle and last byte) class of every
// interned text: most texts made at run time share no class with any
// interned one, and the bit tells so before their hash is computed.
#define QSTR_FILTER_BITS (65536)
static uint32_t qstr_filter[QSTR_FILTER_BITS / 32];

static inline size_t filter_bit(const char *str, size_t len) {
    const uint8_t *p = (const uint8_t *)str;
    uint32_t k = (uint32_t)len * 0x9E3779B1U;
    k ^= p[0] | (uint32_t)p[len / 2] << 8 | (uint32_t)p[len - 1] << 16;
    k *= 0x85EBCA6BU;
    return k >> 16;
}

// One bit per (first byte, length up to 31) of every interned text: a table
// small enough to stay in the cache while a program churns through
// megabytes of new text, checked before the filter.
static uint32_t qstr_first_len[256];

static inline uint32_t first_len_bit(size_t len) {
    return 1u << (len < 31 ? len : 31);
}

static void qstr_index_add(qstr q, const char *str, size_t len) {
    qstr_first_len[(uint8_t)str[0]] |= first_len_bit(len);
    size_t bit = filter_bit(str, len);
    qstr_filter[bit / 32] |= 1U << (bit % 32);
    if (!qstr_index_complete) {
        return;
    }
    if (qstr_index_used * 2 >= QSTR_INDEX_SIZE) {
        qstr_index_complete = false;
        return;
    }
    size_t hash = qn_str_full_hash((const uint8_t *)str, len);
    size_t pos = hash & (QSTR_INDEX_SIZE - 1);
    while (qstr_index[pos] != 0) {
        pos = (pos + 1) & (QSTR_INDEX_SIZE - 1);
    }
    qstr_index[pos] = q;
    qstr_index_check[pos] = index_check(hash);
    qstr_index_used += 1;
}

void qstr_init() {
    memset(qstr_full_hash_cache, 0, sizeof(qstr_full_hash_cache));
    QN_STATE_VM(last_pool) = &qstr_main_pool;
    QN_STATE_VM(supervisor_roots.qstr_last_chunk) = nullptr;
    QN_STATE_VM(supervisor_roots.qstr_last_alloc) = 0;
    QN_STATE_VM(supervisor_roots.qstr_last_used) = 0;
    memset(qstr_filter, 0, sizeof(qstr_filter));
    memset(qstr_first_len, 0, sizeof(qstr_first_len));
    memset(qstr_index, 0, sizeof(qstr_index));
    memset(qstr_index_check, 0, sizeof(qstr_index_check));
    qstr_index_used = 0;
    qstr_index_complete = true;
    for (const qstr_pool_t *pool = &qstr_main_pool; pool != nullptr; pool = pool->prev) {
        for (size_t at = 0; at < pool->len; ++at) {
            qstr q = pool->total_prev_len + at;
            if (q > QN_QSTR_) {
                qstr_index_add(q, pool->qstrs[at], pool->lengths[at]);
            }
        }
    }
}

void qstr_reset() {
    qstr_init();
}

static const qstr_pool_t *find_pool(qstr q) {
    const qstr_pool_t *pool = QN_STATE_VM(last_pool);
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    return pool;
}

// Compares a query with a pool entry over the query's length, stopping at
// the entry's terminating NUL, like strncmp.
static int compare_entry(const char *str, size_t len, const char *entry) {
    return strncmp(str, entry, len);
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return QN_QSTR_;
    }
    if (str_len > QUARN_QSTR_MAX_LEN) {
        // No interned string is that long.
        return 0;
    }
    if (!(qstr_first_len[(uint8_t)str[0]] & first_len_bit(str_len))) {
        return 0;
    }
    size_t bit = filter_bit(str, str_len);
    if (!(qstr_filter[bit / 32] & (1U << (bit % 32)))) {
        return 0;
    }
    if (qstr_index_complete) {
        size_t hash = qn_str_full_hash((const uint8_t *)str, str_len);
        uint16_t check = index_check(hash);
        size_t pos = hash & (QSTR_INDEX_SIZE - 1);
        for (qstr q; (q = qstr_index[pos]) != 0; pos = (pos + 1) & (QSTR_INDEX_SIZE - 1)) {
            if (qstr_index_check[pos] != check) {
                continue;
            }
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            if (len == str_len && memcmp(data, str, str_len) == 0) {
                return q;
            }
        }
        return 0;
    }
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)str, str_len);
    for (const qstr_pool_t *pool = QN_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t lo = 0, hi = pool->len - 1;
        if (pool->is_sorted) {
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (compare_entry(str, str_len, pool->qstrs[mid]) > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        for (size_t at = lo; at <= hi; ++at) {
            if (pool->hashes[at] == hash && pool->lengths[at] == str_len
                && memcmp(pool->qstrs[at], str, str_len) == 0) {
                return pool->total_prev_len + at;
            }
        }
    }
    return 0;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

// Chooses room for n bytes of text, growing the current chunk in place when
// it can; never moves text already handed out.
static char *text_room(size_t n) {
    char *chunk = QN_STATE_VM(supervisor_roots.qstr_last_chunk);
    if (chunk != nullptr) {
        if (QN_STATE_VM(supervisor_roots.qstr_last_used) + n <= QN_STATE_VM(supervisor_roots.qstr_last_alloc)) {
            char *p = chunk + QN_STATE_VM(supervisor_roots.qstr_last_used);
            QN_STATE_VM(supervisor_roots.qstr_last_used) += n;
            return p;
        }
        char *grown = (char *)m_realloc_maybe(chunk, QN_STATE_VM(supervisor_roots.qstr_last_alloc) + n, false);
        if (grown != nullptr) {
            QN_STATE_VM(supervisor_roots.qstr_last_alloc) += n;
            char *p = chunk + QN_STATE_VM(supervisor_roots.qstr_last_used);
            QN_STATE_VM(supervisor_roots.qstr_last_used) += n;
            return p;
        }
        // Give the unused tail back and start a fresh chunk.
        (void)m_realloc_maybe(chunk, QN_STATE_VM(supervisor_roots.qstr_last_used), false);
        QN_STATE_VM(supervisor_roots.qstr_last_chunk) = nullptr;
    }
    size_t alloc = n < QUARN_QSTR_CHUNK_MIN ? QUARN_QSTR_CHUNK_MIN : n;
    chunk = (char *)m_malloc_maybe_without_collect(alloc);
    if (chunk == nullptr) {
        alloc = n;
        chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            m_malloc_fail(n);
        }
    }
    QN_STATE_VM(supervisor_roots.qstr_last_chunk) = chunk;
    QN_STATE_VM(supervisor_roots.qstr_last_alloc) = alloc;
    QN_STATE_VM(supervisor_roots.qstr_last_used) = n;
    return chunk;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    if (len > QUARN_QSTR_MAX_LEN) {
        qn_raise_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("name too long"));
    }
    const qstr_pool_t *pool = QN_STATE_VM(last_pool);
    size_t next_q = pool->total_prev_len + pool->len;
    // The object word has 19 bits for the index; refuse before it would wrap.
    if (next_q > QUARN_QSTR_MAX_INDEX) {
        qn_raise_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("too many interned strings"));
    }
    char *text = text_room(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)str, len);

    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        qstr_pool_t *new_pool = (qstr_pool_t *)m_malloc_maybe(offsetof(qstr_pool_t, qstrs) + new_alloc * (sizeof(char *) + 2));
        if (new_pool == nullptr) {
            QN_STATE_VM(supervisor_roots.qstr_last_chunk) = nullptr;
            m_malloc_fail(new_alloc);
        }
        new_pool->prev = pool;
        new_pool->total_prev_len = pool->total_prev_len + pool->len;
        new_pool->is_sorted = 0;
        new_pool->alloc = new_alloc;
        new_pool->len = 0;
        new_pool->hashes = (qstr_hash_t *)(new_pool->qstrs + new_alloc);
        new_pool->lengths = (qstr_len_t *)(new_pool->hashes + new_alloc);
        QN_STATE_VM(last_pool) = new_pool;
        pool = new_pool;
    }
    // Run-time pools are heap blocks this file owns.
    qstr_pool_t *writable = (qstr_pool_t *)pool;
    size_t at = writable->len;
    ((qstr_hash_t *)writable->hashes)[at] = hash;
    ((qstr_len_t *)writable->lengths)[at] = (qstr_len_t)len;
    writable->qstrs[at] = text;
    writable->len = at + 1;
    qstr_index_add(writable->total_prev_len + at, text, len);
    return writable->total_prev_len + at;
}

qstr_hash_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    *len = pool->lengths[q - pool->total_prev_len];
    return (const uint8_t *)pool->qstrs[q - pool->total_prev_len];
}
