// compile(), eval() and exec(): text compiled and run on demand.
#include "py/emitbc.h"
#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"

// Compiles program text and runs it against chosen namespaces. compile() wraps the compiled
// function in a code object without running it. eval() and exec() share one routine, which either
// calls the function of such an object or compiles and runs text in a single step. The current
// globals and locals are shared interpreter state, so a run of a code object swaps them and must
// put them back on return or exception.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_code, QN_QSTR_code, QN_TYPE_FLAG_NONE);

static qn_obj_t builtin_compile(size_t n_args, const qn_obj_t *args) {
    qstr filename = qn_obj_str_get_qstr(args[1]);
    qstr mode = qn_obj_str_get_qstr(args[2]);
    qn_parse_input_kind_t kind;
    if (mode == QN_QSTR_exec) {
        kind = QN_PARSE_FILE_INPUT;
    } else if (mode == QN_QSTR_eval) {
        kind = QN_PARSE_EVAL_INPUT;
    } else if (mode == QN_QSTR_single) {
        kind = QN_PARSE_SINGLE_INPUT;
    } else {
        qn_raise_ValueError(QN_ERROR_TEXT("bad compile mode"));
    }
    qn_buffer_info_t source;
    qn_get_buffer_raise(args[0], &source, QN_BUFFER_READ);
    qn_obj_code_t *code = qn_obj_malloc(qn_obj_code_t, &qn_type_code);
    // Gives the field a valid object before the compile below, which can raise or allocate.
    code->module_fun = qn_const_none;
    qn_lexer_t *lex = qn_lexer_new_from_str_len(filename, (const char *)source.buf, source.len, 0);
    // With null namespaces the call hands back the module function instead of running it;
    // eval_exec calls it later.
    code->module_fun = qn_parse_compile_execute(lex, kind, nullptr, nullptr);
    return (qn_obj_t)code;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_compile_obj, 3, 3, builtin_compile);

namespace {

// Puts the namespaces in force before a run back, whether it returns or
// raises.
struct namespace_restore_t {
    // Must stay the first member: restore_namespaces receives a pointer to the node and casts it
    // to the whole structure.
    nlr_jump_callback_node_t node;
    qn_obj_dict_t *globals;
    qn_obj_dict_t *locals;
};

void restore_namespaces(nlr_jump_callback_node_t *node) {
    namespace_restore_t *saved = (namespace_restore_t *)node;
    qn_globals_set(saved->globals);
    qn_locals_set(saved->locals);
}

qn_obj_dict_t *namespace_arg(qn_obj_t arg) {
    if (!qn_obj_is_type(arg, &qn_type_dict)) {
        qn_raise_msg(&qn_type_TypeError, nullptr);
    }
    return (qn_obj_dict_t *)arg;
}

qn_obj_t eval_exec(size_t n_args, const qn_obj_t *args, qn_parse_input_kind_t kind) {
    qn_obj_dict_t *globals = qn_globals_get();
    qn_obj_dict_t *locals = qn_locals_get();
    // A globals argument also becomes the locals unless a third argument replaces them. None
    // counts as not given, so exec(s, None, d) keeps the current globals and uses d for locals.
    if (n_args > 1 && args[1] != qn_const_none) {
        globals = namespace_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != qn_const_none) {
        locals = namespace_arg(args[2]);
    }

    if (qn_obj_is_type(args[0], &qn_type_code)) {
        qn_obj_t fun = ((qn_obj_code_t *)args[0])->module_fun;
        // compile() supplied no globals, so a bytecode function gets the chosen ones through its
        // context before each run.
        if (qn_obj_is_fun_bc(fun)) {
            ((qn_obj_fun_bc_t *)fun)->context->module.globals = globals;
        }
        namespace_restore_t saved;
        // These are the namespaces in force now, not the chosen ones, and must be read before the
        // two setters below.
        saved.globals = qn_globals_get();
        saved.locals = qn_locals_get();
        // Registered before the switch, so an exception from the called code also restores the
        // namespaces.
        nlr_push_jump_callback(&saved.node, restore_namespaces);
        qn_globals_set(globals);
        qn_locals_set(locals);
        qn_obj_t ret = qn_call_function_0(fun);
        // The argument true runs the callback as well as removing it, which restores the
        // namespaces on a normal return.
        nlr_pop_jump_callback(true);
        // For a code object, kind only decides whether the result is passed on; how the text was
        // parsed was fixed by the mode given to compile().
        return kind == QN_PARSE_EVAL_INPUT ? ret : qn_const_none;
    }

    qn_buffer_info_t source;
    qn_get_buffer_raise(args[0], &source, QN_BUFFER_READ);
    qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__lt_string_gt_, (const char *)source.buf, source.len, 0);
    // Text needs no swap here, since the chosen namespaces go along as arguments.
    qn_obj_t ret = qn_parse_compile_execute(lex, kind, globals, locals);
    return kind == QN_PARSE_EVAL_INPUT ? ret : qn_const_none;
}

}  // namespace

static qn_obj_t builtin_eval(size_t n_args, const qn_obj_t *args) {
    return eval_exec(n_args, args, QN_PARSE_EVAL_INPUT);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_eval_obj, 1, 3, builtin_eval);

static qn_obj_t builtin_exec(size_t n_args, const qn_obj_t *args) {
    return eval_exec(n_args, args, QN_PARSE_FILE_INPUT);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_exec_obj, 1, 3, builtin_exec);
