// Lookup caches of the dispatch loop.
//
// A name or attribute instruction remembers, per instruction address, where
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

#include "py/obj.h"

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
