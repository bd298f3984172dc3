// Binding a call's arguments into the frame of a compiled function.
#include <cstring>

#include "py/bc.h"
#include "py/rawcode.h"
#include "py/objcontainer.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vm.h"

// Turns a caller's flat argument array into the initial frame of a bytecode function. The
// signature is decoded first, then arguments, defaults and collected extras are written into local
// slots that run downwards from the end of the state array, while the value stack starts at its
// bottom. A call that exactly fits takes a short path; others go through positional, keyword and
// default filling, where a null slot means "not yet bound". Both paths finish by wrapping captured
// locals in cells, which also sets the starting instruction. Mismatched calls raise TypeError.
QN_NORETURN static void raise_positional_count(size_t expected, size_t given) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"), expected, given);
}

// Serves both a parameter filled twice and a name repeated among the extras gathered for **kwargs.
QN_NORETURN static void raise_multiple_values(qstr name) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("function got multiple values for argument '%q'"), name);
}

void qn_setup_code_state(qn_code_state_t *code_state, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const uint8_t *ip = code_state->fun_bc->bytecode;
    qn_bc_prelude_sig_t sig;
    // Decoding advances ip past the signature, leaving it at the size field that the next function
    // expects.
    qn_bc_decode_prelude_sig(&ip, &sig);
    qn_setup_code_state_decoded(code_state, &sig, ip, n_args, n_kw, args);
}

// A captured parameter starts as a cell holding the argument; the code
// starts after the prelude.
static inline void make_cells(qn_code_state_t *code_state, qn_obj_t *locals, const uint8_t *ip) {
    size_t n_info, n_cell;
    qn_bc_decode_prelude_size(&ip, &n_info, &n_cell);
    const uint8_t *cells = ip + n_info;
    for (size_t i = 0; i < n_cell; ++i) {
        qn_obj_t *slot = &locals[-(qn_int_t)cells[i]];
        *slot = qn_obj_new_cell(*slot);
    }
    code_state->ip = cells + n_cell;
}

// Here ip must point at the prelude's size field, just after the signature. args holds n_args
// positional values followed by n_kw name/value pairs.
void qn_setup_code_state_decoded(qn_code_state_t *code_state, const qn_bc_prelude_sig_t *sig_in, const uint8_t *ip,
                                 size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_fun_bc_t *self = code_state->fun_bc;
    const qn_bc_prelude_sig_t &sig = *sig_in;
    code_state->ip = ip;
    // One below the first slot means an empty value stack.
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    size_t n_state = code_state->n_state;

    // The common call: exactly the positional parameters, no keywords, no
    // *args or **kwargs.  Only the slots below the arguments need clearing.
    if (n_kw == 0 && n_args == sig.n_pos_args && sig.n_kwonly_args == 0
        && !(sig.scope_flags & (QN_BC_SCOPE_FLAG_VARARGS | QN_BC_SCOPE_FLAG_VARKEYWORDS | QN_BC_SCOPE_FLAG_DEFKWARGS))
        && n_args <= n_state) {
        qn_obj_t *state = code_state->state;
        // With n_state 5 and two arguments, this clears state[0] to state[2]; the arguments then
        // fill state[4] and state[3].
        for (size_t i = 0; i < n_state - n_args; ++i) {
            state[i] = QN_OBJ_NULL;
        }
        qn_obj_t *locals = &state[n_state - 1];
        for (size_t i = 0; i < n_args; ++i) {
            locals[-(qn_int_t)i] = args[i];
        }
        make_cells(code_state, locals, ip);
        return;
    }
    memset(code_state->state, 0, n_state * sizeof(qn_obj_t));

    // Parameter i lives in slot n_state - 1 - i; *args and **kwargs follow
    // the keyword-only parameters.
    qn_obj_t *locals = &code_state->state[n_state - 1];
    const size_t n_pos = sig.n_pos_args;
    const size_t n_kwonly = sig.n_kwonly_args;
    const size_t n_def = sig.n_def_pos_args;
    const size_t flags = sig.scope_flags;
    // With one positional and one keyword-only parameter, *args takes local 2 and **kwargs local
    // 3; without *args, **kwargs takes local 2.
    size_t var_slot = n_pos + n_kwonly;
    // Keeps the original count, because n_args is cut to n_pos below while the keyword pairs still
    // start after every positional value given.
    size_t n_given = n_args;

    if (n_args > n_pos) {
        if (!(flags & QN_BC_SCOPE_FLAG_VARARGS)) {
            raise_positional_count(n_pos, n_args);
        }
        locals[-(qn_int_t)var_slot++] = qn_obj_new_tuple(n_args - n_pos, args + n_pos);
        n_args = n_pos;
    } else {
        if (flags & QN_BC_SCOPE_FLAG_VARARGS) {
            locals[-(qn_int_t)var_slot++] = qn_const_empty_tuple;
        }
        // Defaults can be filled now only if no keywords follow. Otherwise a default would occupy
        // its slot and a keyword for that parameter would be reported as a duplicate.
        if (n_kw == 0 && !(flags & QN_BC_SCOPE_FLAG_DEFKWARGS)) {
            if (n_args + n_def < n_pos) {
                raise_positional_count(n_pos - n_def, n_args);
            }
            for (size_t i = n_args; i < n_pos; ++i) {
                // Defaults belong to the last n_def positional parameters: with n_pos 3, n_def 1
                // and two arguments, local 2 gets extra_args[0].
                locals[-(qn_int_t)i] = self->extra_args[i - (n_pos - n_def)];
            }
        }
    }
    for (size_t i = 0; i < n_args; ++i) {
        locals[-(qn_int_t)i] = args[i];
    }

    if (n_kw > 0 || (flags & QN_BC_SCOPE_FLAG_DEFKWARGS)) {
        qn_obj_t kwargs = QN_OBJ_NULL;
        if (flags & QN_BC_SCOPE_FLAG_VARKEYWORDS) {
            kwargs = qn_obj_new_dict(n_kw);
            locals[-(qn_int_t)var_slot] = kwargs;
        }
        // The parameter names follow the simple name in the source info.
        const uint8_t *names = ip;
        size_t n_info, n_cell;
        qn_bc_decode_prelude_size(&names, &n_info, &n_cell);
        // Skips the function's simple name, so names starts at the first parameter.
        names = qn_decode_uint_skip(names);
        const uint16_t *qstr_table = self->context->constants.qstr_table;
        const qn_obj_t *kw = args + n_given;
        for (size_t i = 0; i < n_kw; ++i) {
            qn_obj_t name = kw[2 * i];
            const uint8_t *p = names;
            size_t j = 0;
            for (; j < n_pos + n_kwonly; ++j) {
                qstr param = qstr_table[qn_decode_uint(&p)];
                if (name == QN_OBJ_NEW_QSTR(param)) {
                    // The slot is non-null if a positional argument or an earlier keyword already
                    // filled it.
                    if (locals[-(qn_int_t)j] != QN_OBJ_NULL) {
                        raise_multiple_values(param);
                    }
                    locals[-(qn_int_t)j] = kw[2 * i + 1];
                    break;
                }
            }
            if (j < n_pos + n_kwonly) {
                continue;
            }
            // No parameter matched and there is no **kwargs dict to take the extra.
            if (kwargs == QN_OBJ_NULL) {
                qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), qn_obj_str_get_qstr(name));
            }
            qn_map_elem_t *elem = qn_map_lookup(qn_obj_dict_get_map(kwargs), name, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            // A freshly added entry has a null value, so anything else means this name was already
            // collected.
            if (elem->value != QN_OBJ_NULL) {
                raise_multiple_values(qn_obj_str_get_qstr(name));
            }
            elem->value = kw[2 * i + 1];
        }

        // Runs after the keywords, so only parameters that neither a position nor a keyword
        // supplied receive their default.
        for (size_t i = 0; i < n_def; ++i) {
            qn_obj_t *slot = &locals[-(qn_int_t)(n_pos - n_def + i)];
            if (*slot == QN_OBJ_NULL) {
                *slot = self->extra_args[i];
            }
        }
        for (size_t i = n_pos - n_def; i-- > 0;) {
            if (locals[-(qn_int_t)i] == QN_OBJ_NULL) {
                qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing required positional argument #%d"), i);
            }
        }
        if (n_kwonly > 0) {
            const uint8_t *p = names;
            // Names are variable-length, so the keyword-only ones are reached by stepping over
            // each positional name.
            for (size_t j = 0; j < n_pos; ++j) {
                p = qn_decode_uint_skip(p);
            }
            // The keyword-only defaults are a dict stored right after the n_def positional
            // defaults.
            qn_obj_t kw_defaults = (flags & QN_BC_SCOPE_FLAG_DEFKWARGS) ? self->extra_args[n_def] : QN_OBJ_NULL;
            for (size_t j = n_pos; j < n_pos + n_kwonly; ++j) {
                qstr param = qstr_table[qn_decode_uint(&p)];
                if (locals[-(qn_int_t)j] != QN_OBJ_NULL) {
                    continue;
                }
                qn_obj_t value = kw_defaults == QN_OBJ_NULL ? QN_OBJ_NULL : qn_obj_dict_get(kw_defaults, QN_OBJ_NEW_QSTR(param));
                if (value == QN_OBJ_NULL) {
                    qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing required keyword argument '%q'"), param);
                }
                locals[-(qn_int_t)j] = value;
            }
        }
    } else {
        // With neither keywords nor keyword-only defaults, nothing could supply these parameters.
        if (n_kwonly > 0) {
            qn_raise_TypeError(QN_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & QN_BC_SCOPE_FLAG_VARKEYWORDS) {
            locals[-(qn_int_t)var_slot] = qn_obj_new_dict(0);
        }
    }

    // Must come last: each cell captures what its slot holds now, and the keyword and default
    // steps test and write the bare slots.
    make_cells(code_state, locals, ip);
}
