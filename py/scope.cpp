// Scope records, identifier tables, the close-over check and local numbering.
#include "py/scope.h"

#include <cstring>

#include "py/emitbc.h"

static qstr default_scope_name(scope_kind_t kind) {
    switch (kind) {
        case SCOPE_MODULE:
            return QN_QSTR__lt_module_gt_;
        case SCOPE_LAMBDA:
            return QN_QSTR__lt_lambda_gt_;
        case SCOPE_LIST_COMP:
            return QN_QSTR__lt_listcomp_gt_;
        case SCOPE_DICT_COMP:
            return QN_QSTR__lt_dictcomp_gt_;
        case SCOPE_SET_COMP:
            return QN_QSTR__lt_setcomp_gt_;
        case SCOPE_GEN_EXPR:
            return QN_QSTR__lt_genexpr_gt_;
        default:
            // Functions and classes take the name from their definition.
            return QN_QSTR_;
    }
}

scope_t *scope_new(scope_kind_t kind, qn_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = (scope_t *)m_malloc(sizeof(scope_t));
    scope->kind = (uint8_t)kind;
    scope->pn = pn;
    scope->simple_name = default_scope_name(kind);
    scope->emit_options = emit_options;
    scope->raw_code = qn_raw_code_new();
    scope->id_info_alloc = 4;
    scope->id_info = (id_info_t *)m_malloc_without_collect(scope->id_info_alloc * sizeof(id_info_t));
    return scope;
}

// Releases the identifier table and the record. raw_code isn't freed, so it outlives the scope.
void scope_free(scope_t *scope) {
    m_free(scope->id_info);
    m_free(scope);
}

// The returned pointer points into the table, so it is good only until the table next grows.
id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// An existing record is returned as it is, and kind applies just to a new one. Null means that the
// table is full; added is false then too, so callers must test the pointer as well.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        *added = false;
        return id;
    }
    if (scope->id_info_len == QN_SCOPE_MAX_IDS) {
        *added = false;
        return nullptr;
    }
    if (scope->id_info_len == scope->id_info_alloc) {
        // Grows in steps of six, 4 to 10 to 16, up to the limit. The sum is made in size_t so that
        // it can't wrap in 16 bits. The table may move, which invalidates earlier pointers into
        // it.
        size_t new_alloc = (size_t)scope->id_info_alloc + 6;
        if (new_alloc > QN_SCOPE_MAX_IDS) {
            new_alloc = QN_SCOPE_MAX_IDS;
        }
        scope->id_info = (id_info_t *)m_realloc(scope->id_info, new_alloc * sizeof(id_info_t));
        scope->id_info_alloc = (uint16_t)new_alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = (uint8_t)kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    *added = true;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Makes qst free in every scope from scope's parent outward up to the one
// that owns the variable, which then holds it in a cell.
static void close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s != nullptr; s = s->parent) {
        bool added;
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE, &added);
        // Stops at the first scope that already had the name. A local there becomes a cell; a cell
        // or free variable needs no change, as its link outward already exists.
        if (id == nullptr || !added) {
            if (id != nullptr && id->kind == ID_INFO_KIND_LOCAL) {
                id->kind = ID_INFO_KIND_CELL;
            }
            return;
        }
    }
}

// The nearest enclosing scope that knows the name decides. If h inside g inside f uses f's local
// x, then g has no record and is passed over, x turns free in h, is added as free to g, and
// becomes a cell in f. If the nearest record is a global, id keeps its kind.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    // The module scope is never searched: its names are globals.
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *outer = scope_find(s, id->qst);
        if (outer == nullptr) {
            continue;
        }
        if (outer->kind == ID_INFO_KIND_LOCAL || outer->kind == ID_INFO_KIND_CELL || outer->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            close_over_in_parents(scope, id->qst);
        }
        return;
    }
}

// Run it once per scope, after the kinds of this scope and its parent are settled: a second run
// would add the free variables to num_pos_args again.
bool scope_compute_locals(scope_t *scope) {
    id_info_t *ids = scope->id_info;
    size_t n = scope->id_info_len;

    // The *args slot follows every positional and keyword-only parameter,
    // which keep their order among themselves: the star record is rotated to
    // the place after the last plain parameter.
    if (scope->scope_flags & QN_SCOPE_FLAG_VARARGS) {
        // n stands for not found in both indexes.
        size_t star = n;
        size_t last_plain = n;
        for (size_t i = 0; i < n; ++i) {
            if (ids[i].flags & ID_FLAG_IS_STAR_PARAM) {
                star = i;
            } else if ((ids[i].flags & ID_FLAG_IS_PARAM) && !(ids[i].flags & ID_FLAG_IS_DBL_STAR_PARAM)) {
                last_plain = i;
            }
        }
        // For parameters a, *args, b, **kw, star is 1 and last_plain is 2, so b moves down and the
        // order becomes a, b, args, kw. memmove is needed because the ranges overlap when several
        // records move.
        if (star < n && last_plain < n && last_plain > star) {
            id_info_t moved = ids[star];
            memmove(&ids[star], &ids[star + 1], (last_plain - star) * sizeof(id_info_t));
            ids[last_plain] = moved;
        }
    }

    size_t next_slot = 0;
    bool is_class = scope->kind == SCOPE_CLASS;
    bool function_like = scope_kind_is_function_like(scope->kind);
    for (size_t i = 0; i < n; ++i) {
        id_info_t *id = &ids[i];
        // In a class body __class__ gets no slot; the shift further down leaves it out by the same
        // test.
        if (is_class && id->qst == QN_QSTR___class__ && id->kind == ID_INFO_KIND_LOCAL) {
            continue;
        }
        if (function_like && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // Parameters are numbered here even when they are cells, because their slots must match
        // the order in which arguments arrive.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)next_slot++;
        }
    }
    // Other cells follow the plain locals. With parameters a and b, local c and cell d, the slots
    // are 0, 1, 2 and 3.
    for (size_t i = 0; i < n; ++i) {
        id_info_t *id = &ids[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)next_slot++;
        }
    }

    // Free variables take the lowest slots, in the order of the parent's
    // identifiers, because the closure passes them in as leading arguments.
    size_t n_free = 0;
    if (scope->parent != nullptr) {
        for (size_t j = 0; j < scope->parent->id_info_len; ++j) {
            const id_info_t *outer = &scope->parent->id_info[j];
            if (outer->kind != ID_INFO_KIND_CELL && outer->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            id_info_t *id = scope_find(scope, outer->qst);
            if (id != nullptr && id->kind == ID_INFO_KIND_FREE) {
                id->local_num = (uint16_t)n_free++;
            }
        }
    }
    // Makes room for the free variables: with one of them in slot 0, the slots 0 to 3 of the
    // example above become 1 to 4.
    if (n_free > 0) {
        for (size_t i = 0; i < n; ++i) {
            id_info_t *id = &ids[i];
            if (id->kind == ID_INFO_KIND_FREE) {
                continue;
            }
            bool has_slot = id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL || (id->flags & ID_FLAG_IS_PARAM);
            if (has_slot && !(is_class && id->qst == QN_QSTR___class__ && id->kind == ID_INFO_KIND_LOCAL)) {
                id->local_num = (uint16_t)(id->local_num + n_free);
            }
        }
    }
    // Free variables arrive as arguments, so they count as positional ones as well as locals. Both
    // totals are tested before they are stored, so on failure the scope keeps its old counts.
    size_t num_pos_args = scope->num_pos_args + n_free;
    size_t num_locals = next_slot + n_free;
    if (num_locals > QN_SCOPE_MAX_IDS || num_pos_args > QN_SCOPE_MAX_IDS) {
        return false;
    }
    scope->num_pos_args = (uint16_t)num_pos_args;
    scope->num_locals = (uint16_t)num_locals;
    return true;
}
