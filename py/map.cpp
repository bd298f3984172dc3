// Hash maps and set tables.
//
// A hash table probes from (unsigned hash) mod alloc, by a step of one in
// tables below 17 slots and by a step drawn from the hash above (double
// hashing; see start_slot).  A slot's key is null while the slot has never
// been used and the sentinel once its entry was deleted; in a table probed
// slot by slot, a deleted slot whose successor is empty becomes empty again
// at once, so probe chains do not silt up.
//
// Hashing or comparing a key can run Python code (__hash__, __eq__), and that
// code can change the very table being worked on: grow it, clear it, remove
// or add entries.  Three rules keep the tables sound in spite of it:
//   1. After every call that may run code, a lookup checks that the map still
//      has the table it was probing and that the compared slot still holds
//      the same key, and starts again from the top if not.
//   2. A rehash builds the new table beside the old one, installs it only
//      when every entry has moved and the old table is found unchanged, and
//      frees the old table last.  If the move was disturbed the new table is
//      dropped and the map stays as the disturbing code left it.
//   3. Nothing is changed before the allocations a change needs have
//      succeeded, so a MemoryError leaves a table exactly as it was.
#include "py/map.h"

#include <cstring>

#include "py/objtype.h"

// The sizes a hash table grows through; beyond the last, each new size is
// half as big again.
static const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389,
    521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(QN_ARRAY_SIZE(hash_allocation_sizes) == 34);

size_t qn_map_next_size(size_t x) {
    for (size_t i = 0; i < QN_ARRAY_SIZE(hash_allocation_sizes); i++) {
        if (hash_allocation_sizes[i] >= x) {
            return hash_allocation_sizes[i];
        }
    }
    // Beyond the list: half as big again, then up to the next prime.
    size_t n = (x + x / 2) | 1;
    for (;; n += 2) {
        bool prime = true;
        for (size_t d = 3; d * d <= n; d += 2) {
            if (n % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) {
            return n;
        }
    }
}

static inline bool key_is_live(qn_obj_t key) {
    return key != QN_OBJ_NULL && key != QN_OBJ_SENTINEL;
}

// A probe starts at the unsigned hash modulo the size, so small int keys sit
// in their own slots in order.  It moves on by a step drawn from the
// scrambled hash (double hashing): with steps of 1, a dense range of ints
// would form one run of filled slots that every key landing in it walks to
// the end.  The sizes from 17 up are primes, so every step visits every
// slot; smaller tables probe slot by slot.
static inline size_t start_slot(qn_int_t hash, size_t alloc) {
    return (size_t)hash % alloc;
}

static inline bool probes_slot_by_slot(size_t alloc) {
    return alloc < 17;
}

static inline size_t probe_step(qn_int_t hash, size_t alloc) {
    if (probes_slot_by_slot(alloc)) {
        return 1;
    }
    return 1 + (size_t)(((uint32_t)hash * 0x9E3779B1u) >> 8) % (alloc - 1);
}

static inline size_t next_slot(size_t pos, size_t step, size_t alloc) {
    pos += step;
    return pos >= alloc ? pos - alloc : pos;
}

// What a removed key leaves: an empty slot when no probe can pass through
// it to a later key (only in a table every key probes slot by slot, when the
// next slot is empty; a key whose own step happens to be 1 does not make the
// other keys' probes stop there), otherwise a deleted marker.
static inline qn_obj_t removed_marker(bool next_is_empty, size_t alloc) {
    return probes_slot_by_slot(alloc) && next_is_empty ? QN_OBJ_NULL : QN_OBJ_SENTINEL;
}

// Map keys that are interned strings hash by their pool hash, small ints by
// their value and str objects by the hash they keep, without a call.
static inline qn_int_t map_key_hash(qn_obj_t key) {
    if (qn_obj_is_qstr(key)) {
        return (qn_int_t)qstr_full_hash(qn_obj_qstr_value(key));
    }
    if (qn_obj_is_small_int(key)) {
        return qn_obj_small_int_value(key);
    }
    if (qn_obj_is_type(key, &qn_type_str) && ((qn_obj_str_t *)key)->hash != 0) {
        return qn_obj_small_int_value(qn_obj_new_small_int((qn_int_t)((qn_obj_str_t *)key)->hash));
    }
    return qn_obj_small_int_value(qn_obj_hash(key));
}

// Small ints and interned strings are equal only to the same word (as far
// as other small ints and interned strings go).
static inline bool equal_only_if_same(qn_obj_t o) {
    return qn_obj_is_small_int(o) || qn_obj_is_qstr(o);
}

static inline bool is_text(qn_obj_t o) {
    return qn_obj_is_qstr(o) || qn_obj_is_type(o, &qn_type_str);
}

static inline const uint8_t *text_data(qn_obj_t o, size_t *len) {
    if (qn_obj_is_qstr(o)) {
        return qstr_data(qn_obj_qstr_value(o), len);
    }
    *len = ((qn_obj_str_t *)o)->len;
    return ((qn_obj_str_t *)o)->data;
}

// ---------------------------------------------------------------------------
// Maps

void qn_map_init(qn_map_t *map, size_t n) {
    qn_map_elem_t *table = n == 0 ? nullptr : m_new(qn_map_elem_t, n);
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
    map->used = 0;
    map->alloc = n;
    map->table = table;
}

void qn_map_init_fixed_table(qn_map_t *map, size_t n, const qn_map_elem_t *table) {
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->used = n;
    map->alloc = n;
    map->table = (qn_map_elem_t *)table;
}

void qn_map_deinit(qn_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

void qn_map_clear(qn_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

// Words that are not pointers, and str and bytes objects, hash without
// running any code.
static bool hash_runs_no_code(qn_obj_t key) {
    return !qn_obj_is_obj(key) || qn_obj_is_type(key, &qn_type_str) || qn_obj_is_type(key, &qn_type_bytes);
}

// While the move is in progress each new slot's value holds the index of the
// old slot its key came from, so that the old table can be checked, and the
// values fetched, once no more code can run.  When no key's hash can run
// code, nothing can disturb the move and the values go across at once.
void qn_map_rehash(qn_map_t *map) {
    size_t old_alloc = map->alloc;
    qn_map_elem_t *old_table = map->table;
    size_t new_alloc = qn_map_next_size(old_alloc + 1);
    qn_map_elem_t *new_table = m_new(qn_map_elem_t, new_alloc);

    bool guarded = false;
    for (size_t i = 0; i < old_alloc && !guarded; i++) {
        guarded = key_is_live(old_table[i].key) && !hash_runs_no_code(old_table[i].key);
    }
    if (!guarded) {
        size_t moved = 0;
        bool all_keys_are_qstrs = true;
        for (size_t i = 0; i < old_alloc; i++) {
            qn_obj_t key = old_table[i].key;
            if (!key_is_live(key)) {
                continue;
            }
            qn_int_t hash = map_key_hash(key);
            size_t pos = start_slot(hash, new_alloc);
            if (new_table[pos].key != QN_OBJ_NULL) {
                size_t step = probe_step(hash, new_alloc);
                do {
                    pos = next_slot(pos, step, new_alloc);
                } while (new_table[pos].key != QN_OBJ_NULL);
            }
            new_table[pos] = old_table[i];
            moved += 1;
            all_keys_are_qstrs = all_keys_are_qstrs && qn_obj_is_qstr(key);
        }
        map->table = new_table;
        map->alloc = new_alloc;
        map->used = moved;
        map->all_keys_are_qstrs = all_keys_are_qstrs;
        if (!map->is_fixed) {
            m_free(old_table);
        }
        return;
    }

    size_t moved = 0;
    bool all_keys_are_qstrs = true;
    for (size_t i = 0; i < old_alloc; i++) {
        qn_obj_t key = old_table[i].key;
        if (!key_is_live(key)) {
            continue;
        }
        qn_int_t hash = map_key_hash(key);
        if (map->table != old_table || map->alloc != old_alloc) {
            m_free(new_table);
            return;
        }
        // The live keys are distinct, so the move needs no comparisons.
        size_t pos = start_slot(hash, new_alloc);
        size_t step = probe_step(hash, new_alloc);
        while (new_table[pos].key != QN_OBJ_NULL) {
            pos = next_slot(pos, step, new_alloc);
        }
        new_table[pos].key = key;
        new_table[pos].value = QN_OBJ_NEW_SMALL_INT(i);
        moved += 1;
        if (!qn_obj_is_qstr(key)) {
            all_keys_are_qstrs = false;
        }
    }

    size_t live = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        live += key_is_live(old_table[i].key);
    }
    bool intact = live == moved;
    for (size_t pos = 0; intact && pos < new_alloc; pos++) {
        if (new_table[pos].key == QN_OBJ_NULL) {
            continue;
        }
        size_t from = qn_obj_small_int_value(new_table[pos].value);
        if (old_table[from].key != new_table[pos].key) {
            intact = false;
        } else {
            new_table[pos].value = old_table[from].value;
        }
    }
    if (!intact) {
        m_free(new_table);
        return;
    }

    map->table = new_table;
    map->alloc = new_alloc;
    map->used = moved;
    map->all_keys_are_qstrs = all_keys_are_qstrs;
    if (!map->is_fixed) {
        m_free(old_table);
    }
}

// Equality is asked of two keys only when their hashes match, as Python
// does.  Built-in types agree with their hashes by themselves; a class can
// define __eq__ and __hash__ apart, so its hash is asked first.  Either call
// may run code that changes the table: the caller checks afterwards.
// Two different words of the kinds that are equal only when the same are
// told apart at once, and two strs of different hashes (each str keeps its
// hash) without comparing their text.
static bool keys_equal(qn_obj_t key, qn_obj_t index, qn_int_t index_hash) {
    if (equal_only_if_same(key) && equal_only_if_same(index)) {
        return false;
    }
    if (is_text(key) && is_text(index)) {
        if (map_key_hash(key) != index_hash) {
            return false;
        }
        size_t key_len, index_len;
        const uint8_t *key_data = text_data(key, &key_len);
        const uint8_t *index_data = text_data(index, &index_len);
        return key_len == index_len && memcmp(key_data, index_data, key_len) == 0;
    }
    if ((qn_obj_is_instance(key) || qn_obj_is_instance(index)) && map_key_hash(key) != index_hash) {
        return false;
    }
    return qn_obj_equal(key, index);
}

static qn_map_elem_t *ordered_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind,
    bool compare_only_ptrs, qn_int_t hash) {
restart:
    qn_map_elem_t *table = map->table;
    size_t used = map->used;
    for (size_t i = 0; i < used; i++) {
        qn_obj_t key = table[i].key;
        bool match = key == index;
        if (!match && !compare_only_ptrs) {
            match = keys_equal(key, index, hash);
            if (map->table != table || map->used != used || table[i].key != key) {
                goto restart;
            }
        }
        if (!match) {
            continue;
        }
        if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
            qn_obj_t value = table[i].value;
            used -= 1;
            memmove(&table[i], &table[i + 1], (used - i) * sizeof(qn_map_elem_t));
            map->used = used;
            table[used].key = QN_OBJ_NULL;
            table[used].value = value;
            return &table[used];
        }
        return &table[i];
    }

    if (!(lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (used == map->alloc) {
        size_t alloc = map->alloc;
        table = m_renew(qn_map_elem_t, table, alloc, alloc + 4);
        memset(&table[alloc], 0, 4 * sizeof(qn_map_elem_t));
        map->table = table;
        map->alloc = alloc + 4;
    }
    qn_map_elem_t *elem = &table[used];
    map->used = used + 1;
    elem->key = index;
    elem->value = QN_OBJ_NULL;
    if (!qn_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// Fixed tables (built-in modules and types) are searched in order, which is
// slow for the long ones (the builtins, the methods of str).  A cache
// remembers where a name was last found in a table; an entry is used only if
// the slot still lies in the table and holds that key, so a table that was
// freed and replaced, or changed, can only cause a miss.  The keys of a
// fixed table are distinct, so the slot found is the one a search finds.
#define FIXED_LOOKUP_CACHE_SIZE (256)
static struct {
    const qn_map_elem_t *table;
    qn_map_elem_t *elem;
} fixed_lookup_cache[FIXED_LOOKUP_CACHE_SIZE];

static qn_map_elem_t *fixed_qstr_lookup(qn_map_t *map, qn_obj_t index) {
    qn_map_elem_t *table = map->table;
    size_t used = map->used;
    auto *entry = &fixed_lookup_cache[(index ^ ((uintptr_t)table >> 3)) % FIXED_LOOKUP_CACHE_SIZE];
    qn_map_elem_t *elem = entry->elem;
    if (entry->table == table && elem >= table && elem < table + used && elem->key == index) {
        return elem;
    }
    for (size_t i = 0; i < used; i++) {
        if (table[i].key == index) {
            entry->table = table;
            entry->elem = &table[i];
            return &table[i];
        }
    }
    return nullptr;
}

// The common case of an interned-string key in a hash table of interned-
// string keys, looked up or stored over an existing key: no code can run, so
// the probe needs none of the checks below.  The step is only worked out
// when the first slot does not decide.  Returns false when the key is not
// in the table.
static inline bool qstr_probe(qn_map_t *map, qn_obj_t index, qn_map_elem_t **found) {
    size_t alloc = map->alloc;
    qn_int_t hash = (qn_int_t)qstr_full_hash(qn_obj_qstr_value(index));
    qn_map_elem_t *table = map->table;
    size_t start = start_slot(hash, alloc);
    size_t pos = start;
    size_t step = 0;
    for (;;) {
        qn_obj_t key = table[pos].key;
        if (key == index) {
            *found = &table[pos];
            return true;
        }
        if (key == QN_OBJ_NULL) {
            return false;
        }
        if (step == 0) {
            step = probe_step(hash, alloc);
        }
        pos = next_slot(pos, step, alloc);
        if (pos == start) {
            return false;
        }
    }
}

qn_map_elem_t *qn_map_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    if (qn_obj_is_qstr(index) && map->all_keys_are_qstrs && !map->is_ordered) {
        if (lookup_kind == QN_MAP_LOOKUP) {
            qn_map_elem_t *found = nullptr;
            if (map->alloc == 0 || !qstr_probe(map, index, &found)) {
                return nullptr;
            }
            return found;
        }
        // A store that cannot grow the table finds an existing key the same
        // way; a new key takes the general path.
        if (lookup_kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND && map->alloc != 0
            && map->used < map->alloc - map->alloc / 4) {
            qn_map_elem_t *found = nullptr;
            if (qstr_probe(map, index, &found)) {
                return found;
            }
        }
    }
    bool adding = (lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    if (lookup_kind == QN_MAP_LOOKUP && map->is_fixed && map->is_ordered && map->all_keys_are_qstrs
        && qn_obj_is_qstr(index)) {
        return fixed_qstr_lookup(map, index);
    }
    // Hashed first even where the table cannot hold the key, so that an
    // unhashable key is refused by a lookup as by a store.
    qn_int_t hash = map_key_hash(index);

    // In a map of interned-string keys only another interned string (by
    // identity), a str object (by text) or a class instance (a str subclass,
    // or anything with its own __eq__) can match.
    bool index_compares_by_value = qn_obj_is_obj(index) && (qn_obj_is_type(index, &qn_type_str) || qn_obj_is_instance(index));
    if (map->all_keys_are_qstrs && !adding && !qn_obj_is_qstr(index) && !index_compares_by_value) {
        return nullptr;
    }

    if (map->is_ordered) {
        return ordered_lookup(map, index, lookup_kind, map->all_keys_are_qstrs && !index_compares_by_value, hash);
    }

    if (map->alloc == 0 && !adding) {
        return nullptr;
    }

    bool may_grow = adding;
restart:
    size_t alloc = map->alloc;
    if (alloc == 0) {
        if (!adding) {
            return nullptr;
        }
        qn_map_rehash(map);
        goto restart;
    }
    // Linear probing slows down sharply in a nearly full table: a quarter of
    // the slots stay free.  One attempt only, since code run by hashing may
    // keep the table from growing.
    if (may_grow && map->used >= alloc - alloc / 4) {
        may_grow = false;
        qn_map_rehash(map);
        goto restart;
    }
    qn_map_elem_t *table = map->table;
    // Decided here rather than on entry: the hash call may have added keys.
    bool compare_only_ptrs = map->all_keys_are_qstrs && !index_compares_by_value;
    size_t start = start_slot(hash, alloc);
    // Worked out only when the first slot does not decide.
    size_t step = 0;
    size_t pos = start;
    qn_map_elem_t *avail = nullptr;
    for (;;) {
        qn_map_elem_t *slot = &table[pos];
        qn_obj_t key = slot->key;
        if (key == QN_OBJ_NULL) {
            if (!adding) {
                return nullptr;
            }
            if (avail == nullptr) {
                avail = slot;
            }
            break;
        }
        if (key == QN_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = slot;
            }
        } else {
            bool match = key == index;
            if (!match && !compare_only_ptrs) {
                match = keys_equal(key, index, hash);
                if (map->table != table || map->alloc != alloc || slot->key != key) {
                    goto restart;
                }
            }
            if (match) {
                if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used -= 1;
                    slot->key = removed_marker(table[next_slot(pos, 1, alloc)].key == QN_OBJ_NULL, alloc);
                }
                return slot;
            }
        }
        if (step == 0) {
            step = probe_step(hash, alloc);
        }
        pos = next_slot(pos, step, alloc);
        if (pos == start) {
            if (!adding) {
                return nullptr;
            }
            if (avail != nullptr) {
                break;
            }
            qn_map_rehash(map);
            goto restart;
        }
    }

    // A deleted slot remembered before a comparison may have been filled by it.
    if (key_is_live(avail->key)) {
        goto restart;
    }
    map->used += 1;
    avail->key = index;
    avail->value = QN_OBJ_NULL;
    if (!qn_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return avail;
}

// ---------------------------------------------------------------------------
// Sets

void qn_set_init(qn_set_t *set, size_t n) {
    qn_obj_t *table = n == 0 ? nullptr : m_new(qn_obj_t, n);
    set->alloc = n;
    set->used = 0;
    set->table = table;
}

void qn_set_clear(qn_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

// A set slot has no value to carry the origin of a moved key, so when some
// hash may run code the origins go in a scratch array instead.
void qn_set_rehash(qn_set_t *set) {
    size_t old_alloc = set->alloc;
    qn_obj_t *old_table = set->table;
    size_t new_alloc = qn_map_next_size(old_alloc + 1);
    qn_obj_t *new_table = m_new(qn_obj_t, new_alloc);

    bool guarded = false;
    for (size_t i = 0; i < old_alloc && !guarded; i++) {
        guarded = key_is_live(old_table[i]) && !hash_runs_no_code(old_table[i]);
    }
    size_t *origin = nullptr;
    if (guarded) {
        origin = (size_t *)m_malloc_maybe_without_collect(new_alloc * sizeof(size_t));
        if (origin == nullptr) {
            m_free(new_table);
            m_malloc_fail(new_alloc * sizeof(size_t));
        }
    }

    size_t moved = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        qn_obj_t key = old_table[i];
        if (!key_is_live(key)) {
            continue;
        }
        qn_int_t hash = qn_obj_small_int_value(qn_obj_hash(key));
        if (guarded && (set->table != old_table || set->alloc != old_alloc)) {
            m_free(origin);
            m_free(new_table);
            return;
        }
        size_t pos = start_slot(hash, new_alloc);
        size_t step = probe_step(hash, new_alloc);
        while (new_table[pos] != QN_OBJ_NULL) {
            pos = next_slot(pos, step, new_alloc);
        }
        new_table[pos] = key;
        if (guarded) {
            origin[pos] = i;
        }
        moved += 1;
    }

    if (guarded) {
        size_t live = 0;
        for (size_t i = 0; i < old_alloc; i++) {
            live += key_is_live(old_table[i]);
        }
        bool intact = live == moved;
        for (size_t pos = 0; intact && pos < new_alloc; pos++) {
            intact = new_table[pos] == QN_OBJ_NULL || old_table[origin[pos]] == new_table[pos];
        }
        m_free(origin);
        if (!intact) {
            m_free(new_table);
            return;
        }
    }

    set->table = new_table;
    set->alloc = new_alloc;
    set->used = moved;
    m_free(old_table);
}

qn_obj_t qn_set_lookup(qn_set_t *set, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    bool adding = (lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    qn_int_t hash = map_key_hash(index);
    if (set->alloc == 0 && !adding) {
        return QN_OBJ_NULL;
    }

    bool may_grow = adding;
restart:
    size_t alloc = set->alloc;
    if (alloc == 0) {
        if (!adding) {
            return QN_OBJ_NULL;
        }
        qn_set_rehash(set);
        goto restart;
    }
    if (may_grow && set->used >= alloc - alloc / 4) {
        may_grow = false;
        qn_set_rehash(set);
        goto restart;
    }
    qn_obj_t *table = set->table;
    size_t start = start_slot(hash, alloc);
    size_t step = 0;
    size_t pos = start;
    qn_obj_t *avail = nullptr;
    for (;;) {
        qn_obj_t key = table[pos];
        if (key == QN_OBJ_NULL) {
            if (!adding) {
                return QN_OBJ_NULL;
            }
            if (avail == nullptr) {
                avail = &table[pos];
            }
            break;
        }
        if (key == QN_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = &table[pos];
            }
        } else {
            bool match = key == index;
            if (!match) {
                match = keys_equal(key, index, hash);
                if (set->table != table || set->alloc != alloc || table[pos] != key) {
                    goto restart;
                }
            }
            if (match) {
                if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    set->used -= 1;
                    table[pos] = removed_marker(table[next_slot(pos, 1, alloc)] == QN_OBJ_NULL, alloc);
                }
                return key;
            }
        }
        if (step == 0) {
            step = probe_step(hash, alloc);
        }
        pos = next_slot(pos, step, alloc);
        if (pos == start) {
            if (!adding) {
                return QN_OBJ_NULL;
            }
            if (avail != nullptr) {
                break;
            }
            qn_set_rehash(set);
            goto restart;
        }
    }

    if (key_is_live(*avail)) {
        goto restart;
    }
    set->used += 1;
    *avail = index;
    return index;
}

qn_obj_t qn_set_remove_first(qn_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        qn_obj_t key = set->table[pos];
        if (!key_is_live(key)) {
            continue;
        }
        set->used -= 1;
        if (set->used == 0) {
            // Nothing is left for a deleted marker to lead to.
            memset(set->table, 0, set->alloc * sizeof(qn_obj_t));
        } else {
            set->table[pos] = removed_marker(set->table[next_slot(pos, 1, set->alloc)] == QN_OBJ_NULL, set->alloc);
        }
        return key;
    }
    return QN_OBJ_NULL;
}
