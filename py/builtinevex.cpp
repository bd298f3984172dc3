// Compiling and running text: compile(), eval(), exec() and the one path
// every program, prompt line and imported source file takes.
#include "py/compile.h"
#include "py/rawcode.h"
#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"

qn_obj_t qn_compile(qn_parse_tree_t *tree, qstr source_file, bool is_repl) {
    qn_module_context_t *context;
    qn_raw_code_t *rc = qn_compile_raw_code(tree, source_file, is_repl, &context);
    context->module.base.type = &qn_type_module;
    return qn_make_function_from_raw_code(rc, context, nullptr);
}

static void restore_namespaces(nlr_jump_callback_node_t *node) {
    qn_namespaces_saved_t *saved = (qn_namespaces_saved_t *)node;
    qn_globals_set(saved->globals);
    qn_locals_set(saved->locals);
}

void qn_namespaces_switch(qn_namespaces_saved_t *saved, qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
    saved->globals = qn_globals_get();
    saved->locals = qn_locals_get();
    nlr_push_jump_callback(&saved->node, restore_namespaces);
    qn_globals_set(globals);
    qn_locals_set(locals);
}

void qn_namespaces_restore(qn_namespaces_saved_t *saved) {
    nlr_pop_jump_callback(true);
}

qn_obj_t qn_parse_compile_execute(qn_lexer_t *lex, int input_kind, qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
    qn_namespaces_saved_t saved;
    qn_namespaces_switch(&saved, globals != nullptr ? globals : qn_globals_get(),
                         globals != nullptr ? locals : qn_locals_get());
    qstr source_name = lex->source_name;
    qn_parse_tree_t tree = qn_parse(lex, (qn_parse_input_kind_t)input_kind);
    qn_obj_t module_fun = qn_compile(&tree, source_name, input_kind == QN_PARSE_SINGLE_INPUT);
    qn_obj_t result = module_fun;
    if (globals != nullptr) {
        result = qn_call_function_0(module_fun);
    }
    qn_namespaces_restore(&saved);
    return result;
}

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

static qn_obj_dict_t *namespace_arg(qn_obj_t arg) {
    if (!qn_obj_is_type(arg, &qn_type_dict)) {
        qn_raise_msg(&qn_type_TypeError, nullptr);
    }
    return (qn_obj_dict_t *)arg;
}

static qn_obj_t eval_exec(size_t n_args, const qn_obj_t *args, qn_parse_input_kind_t kind) {
    qn_obj_dict_t *globals = qn_globals_get();
    qn_obj_dict_t *locals = qn_locals_get();
    if (n_args > 1 && args[1] != qn_const_none) {
        globals = namespace_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != qn_const_none) {
        locals = namespace_arg(args[2]);
    }

    if (qn_obj_is_type(args[0], &qn_type_code)) {
        qn_obj_t fun = ((qn_obj_code_t *)args[0])->module_fun;
        if (qn_obj_is_fun_bc(fun)) {
            ((qn_obj_fun_bc_t *)fun)->context->module.globals = globals;
        }
        qn_namespaces_saved_t saved;
        qn_namespaces_switch(&saved, globals, locals);
        qn_obj_t ret = qn_call_function_0(fun);
        qn_namespaces_restore(&saved);
        return kind == QN_PARSE_EVAL_INPUT ? ret : qn_const_none;
    }

    qn_buffer_info_t source;
    qn_get_buffer_raise(args[0], &source, QN_BUFFER_READ);
    qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__lt_string_gt_, (const char *)source.buf, source.len, 0);
    qn_obj_t ret = qn_parse_compile_execute(lex, kind, globals, locals);
    return kind == QN_PARSE_EVAL_INPUT ? ret : qn_const_none;
}

static qn_obj_t builtin_eval(size_t n_args, const qn_obj_t *args) {
    return eval_exec(n_args, args, QN_PARSE_EVAL_INPUT);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_eval_obj, 1, 3, builtin_eval);

static qn_obj_t builtin_exec(size_t n_args, const qn_obj_t *args) {
    return eval_exec(n_args, args, QN_PARSE_FILE_INPUT);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_exec_obj, 1, 3, builtin_exec);
