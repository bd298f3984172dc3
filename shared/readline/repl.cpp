// What the prompt asks of the text typed so far: does the statement go on,
// and how does the name at its end complete.
#include <cstring>

#include "py/map.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/readline/readline.h"

static bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (uint8_t)c >= 0x80;
}

static bool starts_with_word(const char *text, const char *word) {
    size_t n = strlen(word);
    return strncmp(text, word, n) == 0 && !is_ident_char(text[n]);
}

static const char *const COMPOUND_KEYWORDS[] = {"if", "while", "for", "try", "with", "def", "class", "async"};

enum quote_t { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };

bool qn_repl_continue_with_input(const char *text) {
    if (text[0] == '\0') {
        return false;
    }
    bool compound = text[0] == '@';
    for (const char *word : COMPOUND_KEYWORDS) {
        compound = compound || starts_with_word(text, word);
    }
    quote_t in_quote = Q_NONE;
    int paren = 0;
    int bracket = 0;
    int brace = 0;
    const char *i = text;
    for (; *i != '\0'; ++i) {
        char c = *i;
        if (c == '\'' || c == '"') {
            quote_t single = c == '\'' ? Q_1_SINGLE : Q_1_DOUBLE;
            quote_t triple = c == '\'' ? Q_3_SINGLE : Q_3_DOUBLE;
            if ((in_quote == Q_NONE || in_quote == triple) && i[1] == c && i[2] == c) {
                i += 2;
                in_quote = in_quote == triple ? Q_NONE : triple;
            } else if (in_quote == Q_NONE || in_quote == single) {
                in_quote = in_quote == single ? Q_NONE : single;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in_quote != Q_NONE) {
                ++i;
            }
        } else if (in_quote == Q_NONE) {
            paren += c == '(' ? 1 : c == ')' ? -1 : 0;
            bracket += c == '[' ? 1 : c == ']' ? -1 : 0;
            brace += c == '{' ? 1 : c == '}' ? -1 : 0;
        }
    }
    char last = i[-1];
    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    if ((paren > 0 || bracket > 0 || brace > 0) && in_quote == Q_NONE) {
        return true;
    }
    if (last == '\\') {
        return true;
    }
    return compound && last != '\n';
}

static const char IMPORT_TEXT[] = "import ";
static constexpr size_t IMPORT_LEN = sizeof(IMPORT_TEXT) - 1;

// The namespace completion starts from: the main module's globals, then the
// built-ins.
static bool main_has(qstr q) {
    qn_obj_t key = QN_OBJ_NEW_QSTR(q);
    return qn_map_lookup(&QN_STATE_VM(dict_main).map, key, QN_MAP_LOOKUP) != nullptr ||
           qn_map_lookup((qn_map_t *)&qn_module_builtins_globals.map, key, QN_MAP_LOOKUP) != nullptr;
}

static qn_obj_t main_lookup(qstr q) {
    qn_obj_t key = QN_OBJ_NEW_QSTR(q);
    qn_map_elem_t *elem = qn_map_lookup(&QN_STATE_VM(dict_main).map, key, QN_MAP_LOOKUP);
    if (elem == nullptr) {
        elem = qn_map_lookup((qn_map_t *)&qn_module_builtins_globals.map, key, QN_MAP_LOOKUP);
    }
    return elem != nullptr ? elem->value : QN_OBJ_NULL;
}

static qn_obj_t attr_maybe(qn_obj_t obj, qstr q) {
    qn_obj_t dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    warnings_action_t saved = QN_STATE_THREAD(warnings_action);
    QN_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    qn_load_method_protected(obj, q, dest, true);
    QN_STATE_THREAD(warnings_action) = saved;
    return dest[0];
}

// What the chain of names is completed against: an object, the main
// namespace, or the built-in module names after "import ".
enum completion_scope_t { COMPLETE_OBJECT, COMPLETE_MAIN, COMPLETE_MODULES };

static bool scope_has(completion_scope_t kind, qn_obj_t obj, qstr q) {
    switch (kind) {
        case COMPLETE_MAIN:
            return main_has(q);
        case COMPLETE_MODULES:
            return qn_map_lookup((qn_map_t *)&qn_builtin_module_map, QN_OBJ_NEW_QSTR(q), QN_MAP_LOOKUP) != nullptr ||
                   qn_map_lookup((qn_map_t *)&qn_builtin_extensible_module_map, QN_OBJ_NEW_QSTR(q),
                                 QN_MAP_LOOKUP) != nullptr;
        default:
            return attr_maybe(obj, q) != QN_OBJ_NULL;
    }
}

static size_t qstr_count() {
    const qstr_pool_t *pool = QN_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

static void print_matches(const qn_print_t *print, completion_scope_t kind, qn_obj_t obj, const char *word, size_t word_len,
                          size_t first, size_t last) {
    constexpr size_t WORD_SLOT_LEN = 16;
    constexpr size_t MAX_LINE_LEN = 64;
    size_t line_len = MAX_LINE_LEN;
    for (size_t q = first; q <= last; ++q) {
        size_t len;
        const char *name = (const char *)qstr_data(q, &len);
        if (len < word_len || strncmp(name, word, word_len) != 0 || (word_len == 0 && name[0] == '_') ||
            !scope_has(kind, obj, q)) {
            continue;
        }
        size_t gap = (line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - line_len;
        if (gap < 2) {
            gap += WORD_SLOT_LEN;
        }
        if (line_len + gap + len > MAX_LINE_LEN) {
            qn_print_str(print, "\n");
            line_len = 0;
        } else {
            for (; gap > 0; --gap) {
                qn_print_str(print, " ");
                ++line_len;
            }
        }
        qn_print_strn(print, name, len, 0, ' ', 0);
        line_len += len;
    }
    qn_print_str(print, "\n");
}

size_t qn_repl_autocomplete(const char *str, size_t len, const qn_print_t *print, const char **compl_str) {
    const char *org_str = str;
    size_t org_len = len;
    const char *top = str + len;
    const char *start = top;
    while (start > str && (is_ident_char(start[-1]) || start[-1] == '.')) {
        --start;
    }
    completion_scope_t kind = COMPLETE_MAIN;
    qn_obj_t obj = QN_OBJ_NULL;
    if (org_len >= IMPORT_LEN && strncmp(org_str, IMPORT_TEXT, IMPORT_LEN) == 0) {
        kind = COMPLETE_MODULES;
    }
    // Walk the complete names of the chain down to the object whose
    // attribute is being typed.
    for (;;) {
        const char *dot = start;
        while (dot < top && *dot != '.') {
            ++dot;
        }
        if (dot == top) {
            break;
        }
        if (kind == COMPLETE_MODULES) {
            return 0;
        }
        qstr q = qstr_find_strn(start, (size_t)(dot - start));
        if (q == QN_QSTR_NULL) {
            return 0;
        }
        obj = kind == COMPLETE_MAIN ? main_lookup(q) : attr_maybe(obj, q);
        if (obj == QN_OBJ_NULL) {
            return 0;
        }
        kind = COMPLETE_OBJECT;
        start = dot + 1;
    }
    const char *word = start;
    size_t word_len = (size_t)(top - start);

    size_t first = 0;
    size_t last = 0;
    size_t match_len = 0;
    const char *match_str = nullptr;
    size_t n = qstr_count();
    for (size_t q = 2; q < n; ++q) {
        size_t qlen;
        const char *name = (const char *)qstr_data(q, &qlen);
        if (qlen < word_len || strncmp(name, word, word_len) != 0 || (word_len == 0 && name[0] == '_')) {
            continue;
        }
        if (!scope_has(kind, obj, q)) {
            continue;
        }
        if (match_str == nullptr) {
            first = q;
            match_str = name;
            match_len = qlen;
        } else {
            size_t common = 0;
            while (common < match_len && common < qlen && match_str[common] == name[common]) {
                ++common;
            }
            match_len = common;
        }
        last = q;
    }

    if (match_str == nullptr) {
        // Nothing named so yet: the first word may be the start of "import".
        if (word == org_str && word_len > 0 && word_len < IMPORT_LEN &&
            strncmp(word, IMPORT_TEXT, word_len) == 0) {
            *compl_str = IMPORT_TEXT + word_len;
            return IMPORT_LEN - word_len;
        }
        return 0;
    }
    if (first == last || match_len > word_len) {
        *compl_str = match_str + word_len;
        return match_len - word_len;
    }
    print_matches(print, kind, obj, word, word_len, first, last);
    return QN_REPL_COMPLETIONS_LISTED;
}
