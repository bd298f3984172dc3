// compile(), eval() and exec(): namespaces chosen, installed and restored.
#include <cstring>

#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "tests/unit/code_fixture.h"

namespace {

// Runs source text and compiled code through the built-in compile, eval and exec objects and
// checks which dictionaries serve as globals and locals. A test seeds a dictionary by name, runs
// code against it with the call helper, then reads back what the code stored and where.
// Dictionaries and code objects needed across several calls sit in the roots_ slots. After calls
// that succeed or raise, the globals and locals in force must be the very dictionaries that were
// there before.
class EvexTest : public CodeRunTest {
protected:
    static qn_obj_t str(const char *text) { return qn_obj_new_str(text, strlen(text)); }

    static qn_obj_t call(const qn_obj_fun_builtin_var_t &fun, std::initializer_list<qn_obj_t> args) {
        // The zero is the keyword count, so the list holds positional arguments only; its storage
        // lasts until the call returns.
        return qn_call_function_n_kw((qn_obj_t)&fun, args.size(), 0, args.begin());
    }

    static qn_obj_t get(qn_obj_t dict, const char *name) {
        // A name that is absent reads as QN_OBJ_NULL, which the tests use to show that a store
        // went elsewhere.
        return qn_obj_dict_get(dict, qn_obj_new_qstr(qstr_from_str(name)));
    }

    static void set(qn_obj_t dict, const char *name, qn_obj_t value) {
        qn_obj_dict_store(dict, qn_obj_new_qstr(qstr_from_str(name)), value);
    }

    static bool namespaces_are(qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
        // Compares addresses, so an equal copy of the dictionary would not pass as restored.
        return qn_globals_get() == globals && qn_locals_get() == locals;
    }
};

TEST_F(EvexTest, EvalUsesTheCurrentNamespacesByDefault) {
    EXPECT_EQ(call(qn_builtin_eval_obj, {str("1 + 2")}), qn_obj_new_small_int(3));
    set((qn_obj_t)qn_globals_get(), "x", qn_obj_new_small_int(4));
    // None for both dictionaries counts as not given, so x is still found in the current globals:
    // 4 * 10 = 40.
    EXPECT_EQ(call(qn_builtin_eval_obj, {str("x * 10"), qn_const_none, qn_const_none}), qn_obj_new_small_int(40));
    EXPECT_EQ(call(qn_builtin_exec_obj, {str("y = x + 1")}), qn_const_none);
    EXPECT_EQ(get((qn_obj_t)qn_globals_get(), "y"), qn_obj_new_small_int(5));
    // Bytes are source text too.
    EXPECT_EQ(call(qn_builtin_eval_obj, {qn_obj_new_bytes((const uint8_t *)"7", 1)}), qn_obj_new_small_int(7));
}

TEST_F(EvexTest, GivenGlobalsAreAlsoTheLocalsUnlessLocalsAreGiven) {
    qn_obj_dict_t *outer_globals = qn_globals_get();
    roots_[0] = qn_obj_new_dict(1);
    set(roots_[0], "x", qn_obj_new_small_int(10));
    call(qn_builtin_exec_obj, {str("y = x + 1"), roots_[0]});
    EXPECT_EQ(get(roots_[0], "y"), qn_obj_new_small_int(11));
    // The store must not leak into the caller's globals.
    EXPECT_EQ(get((qn_obj_t)outer_globals, "y"), QN_OBJ_NULL);

    roots_[1] = qn_obj_new_dict(1);
    call(qn_builtin_exec_obj, {str("z = x + 2"), roots_[0], roots_[1]});
    EXPECT_EQ(get(roots_[1], "z"), qn_obj_new_small_int(12));
    EXPECT_EQ(get(roots_[0], "z"), QN_OBJ_NULL);
    // Here x comes from the globals (10) and z from the separate locals (12), giving 22.
    EXPECT_EQ(call(qn_builtin_eval_obj, {str("x + z"), roots_[0], roots_[1]}), qn_obj_new_small_int(22));
    EXPECT_TRUE(namespaces_are(outer_globals, outer_globals));
}

TEST_F(EvexTest, CompiledCodeRunsInTheGlobalsItIsGiven) {
    roots_[0] = call(qn_builtin_compile_obj, {str("x + 100"), str("<test>"), str("eval")});
    EXPECT_TRUE(qn_obj_is_type(roots_[0], &qn_type_code));
    // One code object runs in two fresh dictionaries and gives 101, then 102, so it is not tied to
    // the globals in force when it was compiled.
    for (int x : {1, 2}) {
        roots_[1] = qn_obj_new_dict(1);
        set(roots_[1], "x", qn_obj_new_small_int(x));
        EXPECT_EQ(call(qn_builtin_eval_obj, {roots_[0], roots_[1]}), qn_obj_new_small_int(100 + x));
    }
    // exec of an expression's code gives None.
    EXPECT_EQ(call(qn_builtin_exec_obj, {roots_[0], roots_[1]}), qn_const_none);

    roots_[2] = call(qn_builtin_compile_obj, {str("v = x * 3"), str("<test>"), str("exec")});
    roots_[3] = qn_obj_new_dict(1);
    call(qn_builtin_exec_obj, {roots_[2], roots_[1], roots_[3]});
    // roots_[1] is still the dictionary from the last loop pass, where x is 2, so v is 6.
    EXPECT_EQ(get(roots_[3], "v"), qn_obj_new_small_int(6));
    EXPECT_EQ(get(roots_[1], "v"), QN_OBJ_NULL);
}

TEST_F(EvexTest, NamespacesComeBackAfterAnException) {
    qn_obj_dict_t *outer_globals = qn_globals_get();
    roots_[0] = qn_obj_new_dict(1);
    roots_[1] = call(qn_builtin_compile_obj, {str("1 // 0"), str("<test>"), str("eval")});
    // Text has to be compiled inside eval while the code object is ready to run, so both routes to
    // the same error are covered.
    for (qn_obj_t source : {str("1 // 0"), roots_[1]}) {
        roots_[2] = source;
        qn_obj_t exc = catch_raise([&] { call(qn_builtin_eval_obj, {roots_[2], roots_[0]}); });
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_ZeroDivisionError));
        EXPECT_TRUE(namespaces_are(outer_globals, outer_globals));
    }
    // This source fails while being compiled, before any of it runs, and the namespaces must come
    // back just the same.
    qn_obj_t exc = catch_raise([&] { call(qn_builtin_exec_obj, {str("x = ("), roots_[0]}); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_SyntaxError));
    EXPECT_TRUE(namespaces_are(outer_globals, outer_globals));
}

TEST_F(EvexTest, BadArguments) {
    roots_[0] = qn_obj_new_dict(0);
    roots_[1] = qn_obj_new_list(0, nullptr);
    struct Case {
        const qn_obj_fun_builtin_var_t *fun;
        qn_obj_t globals, locals;
    };
    // Each row has one unsuitable argument: an int or a list as globals, or a list or an int as
    // locals.
    for (const Case &c : {Case{&qn_builtin_eval_obj, qn_obj_new_small_int(5), qn_const_none},
                          Case{&qn_builtin_eval_obj, roots_[0], roots_[1]},
                          Case{&qn_builtin_exec_obj, roots_[1], qn_const_none},
                          Case{&qn_builtin_exec_obj, qn_const_none, qn_obj_new_small_int(1)}}) {
        qn_obj_t exc = catch_raise([&] { call(*c.fun, {str("1"), c.globals, c.locals}); });
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError));
    }
    // The mode differs from a valid one by a single letter, so it must be matched in full.
    qn_obj_t exc = catch_raise([&] { call(qn_builtin_compile_obj, {str("1"), str("f"), str("evil")}); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_ValueError));
    exc = catch_raise([&] { call(qn_builtin_eval_obj, {qn_obj_new_small_int(3)}); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError));
}

}  // namespace
