// Hash maps and set tables: the one table implementation behind every
// namespace, dict, set and built-in table.
#pragma once

#include "py/obj.h"

struct qn_map_elem_t {
    qn_obj_t key;
    qn_obj_t value;
};

struct qn_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    qn_map_elem_t *table;
};
static_assert(sizeof(qn_map_t) == 12);

struct qn_set_t {
    size_t alloc;
    size_t used;
    qn_obj_t *table;
};

typedef enum {
    QN_MAP_LOOKUP = 0,
    QN_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    QN_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} qn_map_lookup_kind_t;

// A dict object: the header and its map.
struct qn_obj_dict_t {
    qn_obj_base_t base;
    qn_map_t map;
};

// A slot of a hash table is live when its key is neither empty nor deleted.
static inline bool qn_map_slot_is_filled(const qn_map_t *map, size_t pos) {
    return map->table[pos].key != QN_OBJ_NULL && map->table[pos].key != QN_OBJ_SENTINEL;
}
static inline bool qn_set_slot_is_filled(const qn_set_t *set, size_t pos) {
    return set->table[pos] != QN_OBJ_NULL && set->table[pos] != QN_OBJ_SENTINEL;
}

// The next table size for a table that must hold at least x slots.
size_t qn_map_next_size(size_t x);

void qn_map_init(qn_map_t *map, size_t n);
void qn_map_init_fixed_table(qn_map_t *map, size_t n, const qn_map_elem_t *table);
void qn_map_deinit(qn_map_t *map);
void qn_map_clear(qn_map_t *map);
qn_map_elem_t *qn_map_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind);
// Grows a hash table to the next size.  When code run by hashing a key
// changes the map meanwhile, the map is left as that code made it, not grown.
void qn_map_rehash(qn_map_t *map);

void qn_set_init(qn_set_t *set, size_t n);
qn_obj_t qn_set_lookup(qn_set_t *set, qn_obj_t index, qn_map_lookup_kind_t lookup_kind);
// Grows a set table to the next size, with the same proviso as a map's.
void qn_set_rehash(qn_set_t *set);
qn_obj_t qn_set_remove_first(qn_set_t *set);
void qn_set_clear(qn_set_t *set);

// Read-only tables in the image: a map with all three flags set over an
// array of pairs, wrapped in a dict object.
#define QN_ROM_MAP_ELEM(key, value) {(qn_obj_t)(key), (qn_obj_t)(value)}
#define QN_DEFINE_CONST_MAP(map_name, table_name) \
    const qn_map_t map_name = { \
        .all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, \
        .used = QN_ARRAY_SIZE(table_name), .alloc = QN_ARRAY_SIZE(table_name), \
        .table = (qn_map_elem_t *)(qn_map_elem_t const *)table_name, \
    }
#define QN_DEFINE_CONST_DICT(dict_name, table_name) \
    const qn_obj_dict_t dict_name = { \
        .base = {&qn_type_dict}, \
        .map = { \
            .all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, \
            .used = QN_ARRAY_SIZE(table_name), .alloc = QN_ARRAY_SIZE(table_name), \
            .table = (qn_map_elem_t *)(qn_map_elem_t const *)table_name, \
        }, \
    }
