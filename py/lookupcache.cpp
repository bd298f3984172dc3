// Lookup caches of the dispatch loop; see lookupcache.h for the rules.
#include "py/lookupcache.h"

#include "py/map.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"

qn_cache_global_entry_t qn_cache_globals[QN_CACHE_ENTRIES];
qn_cache_attr_entry_t qn_cache_loads[QN_CACHE_ENTRIES];
qn_cache_attr_entry_t qn_cache_stores[QN_CACHE_ENTRIES];
uint32_t qn_cache_class_epoch = 1;

static inline bool member_at(const qn_obj_instance_t *self, size_t index, qn_obj_t key) {
    return index < self->members.alloc && self->members.table[index].key == key;
}

// __class__ and __next__ are answered before an instance's members are
// looked at, so they are never cached.
static inline bool cacheable_name(qstr attr) {
    return attr != QN_QSTR___class__ && attr != QN_QSTR___next__ && attr != QN_QSTR___dict__;
}

void qn_cache_classes_changed() {
    ++qn_cache_class_epoch;
}

qn_obj_t qn_cache_load_global(const uint8_t *site, qstr qst) {
    qn_obj_t key = QN_OBJ_NEW_QSTR(qst);
    qn_map_t *globals = &qn_globals_get()->map;
    qn_cache_global_entry_t *e = &qn_cache_globals[qn_cache_index(site)];
    const qn_map_t *builtins = &qn_module_builtins_globals.map;
    if (e->site == site && e->globals == globals) {
        if (!e->builtin) {
            if (qn_cache_slot_holds(globals, e->slot, key)) {
                return e->slot->value;
            }
        } else if (QN_STATE_VM(qn_module_builtins_override_dict) == nullptr && qn_cache_slot_holds(builtins, e->slot, key)
                   && qn_map_lookup(globals, key, QN_MAP_LOOKUP) == nullptr) {
            return e->slot->value;
        }
    }
    qn_map_elem_t *elem = qn_map_lookup(globals, key, QN_MAP_LOOKUP);
    if (elem != nullptr) {
        *e = {site, globals, elem, false};
        return elem->value;
    }
    if (QN_STATE_VM(qn_module_builtins_override_dict) == nullptr) {
        elem = qn_map_lookup((qn_map_t *)builtins, key, QN_MAP_LOOKUP);
        if (elem != nullptr) {
            *e = {site, globals, elem, true};
            return elem->value;
        }
    }
    return qn_load_global(qst);
}

// Whether the instance has no member key: small tables are scanned, which
// costs less than hashing the name.
static inline bool members_lack(const qn_obj_instance_t *self, qn_obj_t key) {
    const qn_map_t *members = &self->members;
    if (members->alloc <= 16) {
        for (size_t i = 0; i < members->alloc; ++i) {
            if (members->table[i].key == key) {
                return false;
            }
        }
        return true;
    }
    return qn_map_lookup((qn_map_t *)members, key, QN_MAP_LOOKUP) == nullptr;
}

// Learns where the answer of a full lookup came from.  For a plain instance
// the members come first, and only a Python function bound to the instance
// can have come from its class.  A built-in type's method comes from its
// read-only table, when the type does not answer attributes itself.
static void learn_load(qn_cache_attr_entry_t *e, const uint8_t *site, qn_obj_t o, const qn_obj_type_t *type, qstr attr,
                const qn_obj_t *dest) {
    if (!cacheable_name(attr)) {
        return;
    }
    qn_obj_t key = QN_OBJ_NEW_QSTR(attr);
    if (qn_obj_instance_is_plain(o)) {
        qn_obj_instance_t *self = (qn_obj_instance_t *)o;
        qn_map_elem_t *elem = qn_map_lookup(&self->members, key, QN_MAP_LOOKUP);
        if (elem != nullptr) {
            if (dest[0] == elem->value && dest[1] == QN_OBJ_NULL) {
                *e = {site, type, attr, QN_CACHE_ATTR_MEMBER, qn_cache_class_epoch, (size_t)(elem - self->members.table), QN_OBJ_NULL};
            }
        } else if (dest[1] == o && qn_obj_is_type(dest[0], &qn_type_fun_bc)) {
            *e = {site, type, attr, QN_CACHE_ATTR_CLASS_METHOD, qn_cache_class_epoch, 0, dest[0]};
        } else if (dest[1] == QN_OBJ_NULL && !qn_obj_is_obj(dest[0])) {
            // A value such as a number or a name: it came from the class when
            // the class itself answers with it.
            qn_obj_t from_class[2];
            qn_load_method_maybe((qn_obj_t)type, attr, from_class);
            if (from_class[0] == dest[0] && from_class[1] == QN_OBJ_NULL) {
                *e = {site, type, attr, QN_CACHE_ATTR_CLASS_VALUE, qn_cache_class_epoch, 0, dest[0]};
            }
        }
        return;
    }
    if (qn_obj_is_type(o, &qn_type_type)) {
        // A function read from a user class itself comes out unbound; the
        // entry names the class.
        const qn_obj_type_t *cls = (const qn_obj_type_t *)o;
        if ((cls->flags & QN_TYPE_FLAG_USER_CLASS) && dest[1] == QN_OBJ_NULL && qn_obj_is_type(dest[0], &qn_type_fun_bc)) {
            *e = {site, cls, attr, QN_CACHE_ATTR_OF_CLASS, qn_cache_class_epoch, 0, dest[0]};
        }
        return;
    }
    if (qn_obj_is_instance(o) || dest[1] != o || QN_OBJ_TYPE_HAS_SLOT(type, attr)
        || !QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return;
    }
    qn_map_t *locals = (qn_map_t *)&QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    if (!locals->is_fixed) {
        return;
    }
    qn_map_elem_t *elem = qn_map_lookup(locals, key, QN_MAP_LOOKUP);
    if (elem != nullptr && elem->value == dest[0]) {
        *e = {site, type, attr, QN_CACHE_ATTR_NATIVE_METHOD, qn_cache_class_epoch, 0, dest[0]};
    }
}

// The entry that a new answer of site for an object of type replaces: the
// first of its two unless that holds site's answer for another type.
static qn_cache_attr_entry_t *cache_victim(qn_cache_attr_entry_t *table, const uint8_t *site,
                                           const qn_obj_type_t *type) {
    size_t index = qn_cache_index(site);
    qn_cache_attr_entry_t *e = &table[index];
    if (e->site == site && e->type != type) {
        qn_cache_attr_entry_t *other = &table[qn_cache_other_way(index)];
        if (other->site != site || other->type == type) {
            return other;
        }
    }
    return e;
}

// Site's entry for an object of type (or for the class o itself), or null.
static qn_cache_attr_entry_t *cache_find(qn_cache_attr_entry_t *table, const uint8_t *site, qn_obj_t o,
                                         const qn_obj_type_t *type, qstr attr) {
    size_t index = qn_cache_index(site);
    for (size_t way = 0; way < 2; ++way) {
        qn_cache_attr_entry_t *e = &table[way == 0 ? index : qn_cache_other_way(index)];
        if (e->site != site || e->attr != attr || e->epoch != qn_cache_class_epoch) {
            continue;
        }
        // A class is only ever named while it lives: making a class moves
        // the epoch on, so a new one at a dead one's address misses.
        if (e->kind == QN_CACHE_ATTR_OF_CLASS ? type == &qn_type_type && (qn_obj_t)e->type == o : e->type == type) {
            return e;
        }
    }
    return nullptr;
}

// An entry is used only while no class has changed since it was made, so
// the type it names is as plain (or as built-in) as it was then.
void qn_cache_load_method(const uint8_t *site, qn_obj_t o, qstr attr, qn_obj_t *dest) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    qn_cache_attr_entry_t *e = cache_find(qn_cache_loads, site, o, type, attr);
    if (e != nullptr) {
        const qn_obj_instance_t *self = (const qn_obj_instance_t *)o;
        qn_obj_t key = QN_OBJ_NEW_QSTR(attr);
        switch (e->kind) {
            case QN_CACHE_ATTR_MEMBER:
                if (member_at(self, e->index, key)) {
                    dest[0] = self->members.table[e->index].value;
                    dest[1] = QN_OBJ_NULL;
                    return;
                }
                break;
            case QN_CACHE_ATTR_CLASS_METHOD:
            case QN_CACHE_ATTR_CLASS_VALUE:
                if (members_lack(self, key)) {
                    dest[0] = e->member;
                    dest[1] = e->kind == QN_CACHE_ATTR_CLASS_METHOD ? o : QN_OBJ_NULL;
                    return;
                }
                break;
            case QN_CACHE_ATTR_OF_CLASS:
                dest[0] = e->member;
                dest[1] = QN_OBJ_NULL;
                return;
            default:
                dest[0] = e->member;
                dest[1] = o;
                return;
        }
    }
    qn_load_method(o, attr, dest);
    learn_load(cache_victim(qn_cache_loads, site, qn_obj_is_type(o, &qn_type_type) ? (const qn_obj_type_t *)o : type),
               site, o, type, attr, dest);
}

qn_obj_t qn_cache_load_attr(const uint8_t *site, qn_obj_t o, qstr attr) {
    qn_obj_t dest[2];
    qn_cache_load_method(site, o, attr, dest);
    if (dest[1] == QN_OBJ_NULL) {
        return dest[0];
    }
    return qn_obj_new_bound_meth(dest[0], dest[1]);
}

void qn_cache_store_attr(const uint8_t *site, qn_obj_t o, qstr attr, qn_obj_t value) {
    // Storing into a plain instance sets its own member, adding it when new.
    const qn_obj_type_t *type = qn_obj_get_type(o);
    qn_obj_t key = QN_OBJ_NEW_QSTR(attr);
    qn_cache_attr_entry_t *e = cache_find(qn_cache_stores, site, o, type, attr);
    if (e != nullptr) {
        qn_obj_instance_t *self = (qn_obj_instance_t *)o;
        if (member_at(self, e->index, key)) {
            self->members.table[e->index].value = value;
            return;
        }
    }
    qn_store_attr(o, attr, value);
    if (qn_obj_instance_is_plain(o)) {
        qn_obj_instance_t *self = (qn_obj_instance_t *)o;
        qn_map_elem_t *elem = qn_map_lookup(&self->members, key, QN_MAP_LOOKUP);
        if (elem != nullptr) {
            *cache_victim(qn_cache_stores, site, type) = {site, type, attr, QN_CACHE_ATTR_MEMBER, qn_cache_class_epoch,
                                                          (size_t)(elem - self->members.table), QN_OBJ_NULL};
        }
    }
}
