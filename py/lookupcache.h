// Lookup caches of the dispatch loop.
//
// A name or attribute instruction remembers, per instruction address (in
// one of two entries, so that a site that sees two classes keeps both), where
// its last lookup found the answer: the slot of a globals or built-ins table,
// the slot of an instance's own members, the method that the instance's
// class supplied, or the method that a built-in type's read-only table
// supplied (which never changes).  Every use checks the remembered slot against the table it
// came from (the slot must still lie inside the table and hold the name), so
// a table that grew, shrank or lost the name only costs a full lookup.  What
// a class supplied is also tied to a count of class changes, which rises
// whenever any class attribute is set or deleted and whenever a class is
// made.  The caches hold no object words of their own that anything reads
// without those checks, so the collector need not see them.
#pragma once
#include <cstdint>

#include "py/map.h"
#include "py/obj.h"
#include "py/objtype.h"

// As qn_load_global, remembered at site.
qn_obj_t qn_cache_load_global(const uint8_t *site, qstr qst);

// As qn_load_method and qn_load_attr, remembered at site.
void qn_cache_load_method(const uint8_t *site, qn_obj_t o, qstr attr, qn_obj_t *dest);
qn_obj_t qn_cache_load_attr(const uint8_t *site, qn_obj_t o, qstr attr);

// As qn_store_attr, remembered at site.
void qn_cache_store_attr(const uint8_t *site, qn_obj_t o, qstr attr, qn_obj_t value);

// Called whenever the attributes of any class change and whenever a class
// is made, so that no cached class lookup outlives what it saw.
void qn_cache_classes_changed();

// The entries, shared with the inline hits below.

// Entries per cache, direct-mapped by instruction address: enough for the
// hot loops of a program, small enough for a board.
static constexpr size_t QN_CACHE_ENTRIES = 256;
static_assert((QN_CACHE_ENTRIES & (QN_CACHE_ENTRIES - 1)) == 0);

static inline size_t qn_cache_index(const uint8_t *site) {
    return (size_t)(((uint32_t)(uintptr_t)site * 2654435761u) >> 24) & (QN_CACHE_ENTRIES - 1);
}

struct qn_cache_global_entry_t {
    const uint8_t *site;
    const qn_map_t *globals;
    // A slot of globals, or of the built-ins when globals lacked the name.
    const qn_map_elem_t *slot;
    bool builtin;
};

enum qn_cache_attr_kind_t : uint8_t {
    // The value sits in the instance's own members at index.
    QN_CACHE_ATTR_MEMBER,
    // The class supplied member, a function bound to the instance.
    QN_CACHE_ATTR_CLASS_METHOD,
    // A built-in type's read-only table supplied member, bound to the object.
    QN_CACHE_ATTR_NATIVE_METHOD,
    // The class supplied member, a value held in the object word itself.
    QN_CACHE_ATTR_CLASS_VALUE,
    // The object is the class named by type, which supplied the function
    // member, unbound.
    QN_CACHE_ATTR_OF_CLASS,
};

struct qn_cache_attr_entry_t {
    const uint8_t *site;
    const qn_obj_type_t *type;
    qstr attr;
    qn_cache_attr_kind_t kind;
    uint32_t epoch;
    size_t index;
    qn_obj_t member;
};

extern qn_cache_global_entry_t qn_cache_globals[QN_CACHE_ENTRIES];
extern qn_cache_attr_entry_t qn_cache_loads[QN_CACHE_ENTRIES];
extern qn_cache_attr_entry_t qn_cache_stores[QN_CACHE_ENTRIES];
// Rises with every change of any class's attributes and every new class.
extern uint32_t qn_cache_class_epoch;

// The slot still lies inside the map's table and holds key.
static inline bool qn_cache_slot_holds(const qn_map_t *map, const qn_map_elem_t *slot, qn_obj_t key) {
    uintptr_t at = (uintptr_t)slot, start = (uintptr_t)map->table;
    return at >= start && at < start + map->alloc * sizeof(qn_map_elem_t) && slot->key == key;
}

// The two entries that may hold site's answer.
static inline size_t qn_cache_other_way(size_t index) {
    return index ^ 1;
}

// Whether entry e holds site's answer of kind for an object of type.
static inline bool qn_cache_entry_is(const qn_cache_attr_entry_t *e, const uint8_t *site, qn_cache_attr_kind_t kind,
                                     const qn_obj_type_t *type, qstr attr) {
    return e->site == site && e->kind == kind && e->type == type && e->attr == attr
           && e->epoch == qn_cache_class_epoch;
}

// The members slot that the entry of site names for an attribute of o, or
// null: the hits that the interpreter loop takes without a call.
static inline qn_map_elem_t *qn_cache_member_hit(const qn_cache_attr_entry_t *table, const uint8_t *site, qn_obj_t o,
                                                 qstr attr) {
    if (!qn_obj_is_obj(o)) {
        return nullptr;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)o)->type;
    size_t index = qn_cache_index(site);
    const qn_cache_attr_entry_t *e = &table[index];
    if (!qn_cache_entry_is(e, site, QN_CACHE_ATTR_MEMBER, type, attr)) {
        e = &table[qn_cache_other_way(index)];
        if (!qn_cache_entry_is(e, site, QN_CACHE_ATTR_MEMBER, type, attr)) {
            return nullptr;
        }
    }
    qn_obj_instance_t *self = (qn_obj_instance_t *)o;
    if (e->index >= self->members.alloc || self->members.table[e->index].key != QN_OBJ_NEW_QSTR(attr)) {
        return nullptr;
    }
    return &self->members.table[e->index];
}

// A global found in the globals table itself, or null.
static inline qn_map_elem_t *qn_cache_global_hit(const uint8_t *site, const qn_map_t *globals, qstr qst) {
    const qn_cache_global_entry_t *e = &qn_cache_globals[qn_cache_index(site)];
    if (e->site == site && e->globals == globals && !e->builtin
        && qn_cache_slot_holds(globals, e->slot, QN_OBJ_NEW_QSTR(qst))) {
        return (qn_map_elem_t *)e->slot;
    }
    return nullptr;
}

// The function that the entry of site says o's class supplies for a method
// call on o, or null.  An instance with many members takes the full path.
static inline qn_obj_t qn_cache_class_method_hit(const uint8_t *site, qn_obj_t o, qstr attr) {
    if (!qn_obj_is_obj(o)) {
        return QN_OBJ_NULL;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)o)->type;
    size_t index = qn_cache_index(site);
    const qn_cache_attr_entry_t *e = &qn_cache_loads[index];
    if (!qn_cache_entry_is(e, site, QN_CACHE_ATTR_CLASS_METHOD, type, attr)) {
        e = &qn_cache_loads[qn_cache_other_way(index)];
        if (!qn_cache_entry_is(e, site, QN_CACHE_ATTR_CLASS_METHOD, type, attr)) {
            return QN_OBJ_NULL;
        }
    }
    const qn_map_t *members = &((const qn_obj_instance_t *)o)->members;
    if (members->alloc > 8) {
        return QN_OBJ_NULL;
    }
    for (size_t i = 0; i < members->alloc; ++i) {
        if (members->table[i].key == QN_OBJ_NEW_QSTR(attr)) {
            return QN_OBJ_NULL;
        }
    }
    return e->member;
}

// The method that the entry of site says o's built-in type supplies from
// its read-only table, or null.
static inline qn_obj_t qn_cache_native_method_hit(const uint8_t *site, qn_obj_t o, qstr attr) {
    if (!qn_obj_is_obj(o) || o == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)o)->type;
    size_t index = qn_cache_index(site);
    const qn_cache_attr_entry_t *e = &qn_cache_loads[index];
    if (!qn_cache_entry_is(e, site, QN_CACHE_ATTR_NATIVE_METHOD, type, attr)) {
        e = &qn_cache_loads[qn_cache_other_way(index)];
        if (!qn_cache_entry_is(e, site, QN_CACHE_ATTR_NATIVE_METHOD, type, attr)) {
            return QN_OBJ_NULL;
        }
    }
    return e->member;
}
