// Module objects: registration, attributes, printing and the built-in tables.
#include <string>

#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Exercises module objects through the generic load, store and print operations, then looks at the
// VM state behind them: the loaded-modules dictionary and the override dictionary of builtins.
// Tests that create a module keep it in a fixture slot through module(), while loaded() reads the
// dictionary directly, so a result can be checked from both sides. Operations that must fail run
// inside catch_raise, which hands back the exception for a type check. Counts of 0 or 1 and the
// null override dictionary hold only when VM state starts fresh for each test.
class ModuleTest : public VmTest {
protected:
    // Returns a reference, so an assignment to module() writes the fixture's slot and later calls
    // read the same object back.
    qn_obj_t &module() { return roots_[0]; }

    qn_obj_t loaded(qstr name) {
        return qn_obj_dict_get((qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict), qn_obj_new_qstr(name));
    }
};

// Returns its argument, so the caller can tell from the result which name the hook was asked for.
// The name "missing" raises instead, and nothing after qn_raise_msg is meant to run in that case.
qn_obj_t getattr_hook(qn_obj_t name) {
    if (qn_obj_qstr_value(name) == qstr_from_str("missing")) {
        qn_raise_msg(&qn_type_AttributeError, nullptr);
    }
    return name;
}
QN_DEFINE_CONST_FUN_OBJ_1(getattr_hook_obj, getattr_hook);

TEST_F(ModuleTest, NewModuleIsRegisteredOnceWithItsName) {
    qstr name = qstr_from_str("pkg.mod");
    module() = qn_obj_new_module(name);
    EXPECT_EQ(loaded(name), module());
    // The same object comes back for a name already registered, and the length of 1 below shows
    // that no second entry was made.
    EXPECT_EQ(qn_obj_new_module(name), module());
    EXPECT_EQ(qn_load_attr(module(), QN_QSTR___name__), qn_obj_new_qstr(name));
    EXPECT_EQ(qn_obj_dict_len((qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict)), 1u);
}

TEST_F(ModuleTest, PrintsNameAndFile) {
    module() = qn_obj_new_module(qstr_from_str("mod"));
    EXPECT_EQ(print_to_string(module(), PRINT_REPR), "<module 'mod'>");
    qn_store_attr(module(), QN_QSTR___file__, qn_obj_new_qstr(qstr_from_str("lib/mod.py")));
    EXPECT_EQ(print_to_string(module(), PRINT_STR), "<module 'mod' from 'lib/mod.py'>");
    // Storing QN_OBJ_NULL deletes the attribute. Printing must then cope without a name and shows
    // an empty one.
    qn_store_attr(module(), QN_QSTR___name__, QN_OBJ_NULL);
    EXPECT_EQ(print_to_string(module(), PRINT_STR), "<module '' from 'lib/mod.py'>");
    EXPECT_EQ(print_to_string((qn_obj_t)&qn_module_builtins, PRINT_REPR), "<module 'builtins'>");
}

TEST_F(ModuleTest, AttributesLiveInTheGlobals) {
    module() = qn_obj_new_module(qstr_from_str("mod"));
    qstr x = qstr_from_str("x");
    qn_store_attr(module(), x, qn_obj_new_small_int(5));
    EXPECT_EQ(qn_load_attr(module(), x), qn_obj_new_small_int(5));
    qn_obj_t globals = qn_load_attr(module(), QN_QSTR___dict__);
    // __dict__ is the globals dictionary itself and not a copy, so a value stored as an attribute
    // can be found in it by key.
    EXPECT_EQ(globals, (qn_obj_t)((qn_obj_module_t *)module())->globals);
    EXPECT_EQ(qn_obj_dict_get(globals, qn_obj_new_qstr(x)), qn_obj_new_small_int(5));

    qn_store_attr(module(), x, QN_OBJ_NULL);
    qn_obj_t exc = catch_raise([&] { qn_load_attr(module(), x); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
    // Deleting a name that is already gone raises, just as loading it does.
    exc = catch_raise([&] { qn_store_attr(module(), x, QN_OBJ_NULL); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
}

TEST_F(ModuleTest, ModuleGetattrSuppliesMissingNames) {
    module() = qn_obj_new_module(qstr_from_str("mod"));
    qn_store_attr(module(), QN_QSTR___getattr__, (qn_obj_t)&getattr_hook_obj);
    qstr y = qstr_from_str("y");
    // The module has no y, so the hook receives the name and its echo becomes the attribute's
    // value.
    EXPECT_EQ(qn_load_attr(module(), y), qn_obj_new_qstr(y));
    // A name the module has is not passed to __getattr__.
    qn_store_attr(module(), y, qn_const_true);
    EXPECT_EQ(qn_load_attr(module(), y), qn_const_true);
    qn_obj_t exc = catch_raise([&] { qn_load_attr(module(), qstr_from_str("missing")); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
}

TEST_F(ModuleTest, StoresToBuiltinsGoToTheOverrideDict) {
    qn_obj_t builtins = (qn_obj_t)&qn_module_builtins;
    qstr answer = qstr_from_str("answer");
    EXPECT_EQ(QN_STATE_VM(qn_module_builtins_override_dict), nullptr);
    // Deleting before anything was stored creates nothing.
    qn_obj_t exc = catch_raise([&] { qn_store_attr(builtins, answer, QN_OBJ_NULL); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
    EXPECT_EQ(QN_STATE_VM(qn_module_builtins_override_dict), nullptr);

    qn_store_attr(builtins, answer, qn_obj_new_small_int(42));
    // Fetched after the store because the dictionary is created by the first one; before that the
    // pointer is null.
    qn_obj_dict_t *overrides = QN_STATE_VM(qn_module_builtins_override_dict);
    ASSERT_NE(overrides, nullptr);
    EXPECT_EQ(qn_obj_dict_get((qn_obj_t)overrides, qn_obj_new_qstr(answer)), qn_obj_new_small_int(42));
    EXPECT_EQ(qn_load_attr(builtins, answer), qn_obj_new_small_int(42));
    // An override hides the table's entry when read through the module.
    qn_store_attr(builtins, QN_QSTR___name__, qn_const_none);
    EXPECT_EQ(qn_load_attr(builtins, QN_QSTR___name__), qn_const_none);
    // Deleting the override uncovers the table's own entry again, so the name reads as builtins.
    qn_store_attr(builtins, QN_QSTR___name__, QN_OBJ_NULL);
    EXPECT_EQ(qn_load_attr(builtins, QN_QSTR___name__), qn_obj_new_qstr(QN_QSTR_builtins));

    qn_store_attr(builtins, answer, QN_OBJ_NULL);
    // Both stored names have been deleted by now. The dictionary stays in place, empty.
    EXPECT_EQ(qn_obj_dict_len((qn_obj_t)overrides), 0u);
}

TEST_F(ModuleTest, OtherBuiltinModulesAreReadOnly) {
    qn_obj_t future = qn_module_get_builtin(QN_QSTR___future__, false);
    ASSERT_NE(future, QN_OBJ_NULL);
    qn_obj_t exc = catch_raise([&] { qn_store_attr(future, qstr_from_str("x"), qn_const_true); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
    EXPECT_EQ(QN_STATE_VM(qn_module_builtins_override_dict), nullptr);
}

TEST_F(ModuleTest, BuiltinTables) {
    EXPECT_EQ(qn_module_get_builtin(QN_QSTR_builtins, false), (qn_obj_t)&qn_module_builtins);
    // The flag picks the table: builtins is found with false and is absent from the one searched
    // with true.
    EXPECT_EQ(qn_module_get_builtin(QN_QSTR_builtins, true), QN_OBJ_NULL);
    EXPECT_EQ(qn_module_get_builtin(qstr_from_str("no_such_module"), false), QN_OBJ_NULL);
    // __main__ is the main program's namespace.
    qn_obj_t main_module = qn_module_get_builtin(QN_QSTR___main__, false);
    ASSERT_NE(main_module, QN_OBJ_NULL);
    EXPECT_EQ(((qn_obj_module_t *)main_module)->globals, &QN_STATE_VM(dict_main));
    // Built-in modules never enter the loaded-modules dictionary.
    EXPECT_EQ(qn_obj_dict_len((qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict)), 0u);
    // Every key of both tables is an interned name and every value a module.
    for (const qn_map_t *map : {&qn_builtin_module_map, &qn_builtin_extensible_module_map}) {
        // Reads table[0] to table[used - 1] directly, which relies on the entries being packed
        // without gaps.
        for (size_t i = 0; i < map->used; ++i) {
            EXPECT_TRUE(qn_obj_is_qstr(map->table[i].key));
            EXPECT_TRUE(qn_obj_is_type(map->table[i].value, &qn_type_module));
        }
    }
}

TEST_F(ModuleTest, GenericAttr) {
    qstr path = qstr_from_str("path"), argv = qstr_from_str("argv");
    // No length is passed along, so the 0 after the last key marks the end. keys[i] belongs to
    // values[i].
    const uint16_t keys[] = {(uint16_t)path, (uint16_t)argv, 0};
    qn_obj_t values[] = {qn_obj_new_small_int(1), qn_obj_new_small_int(2)};
    qn_obj_t dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    qn_module_generic_attr(argv, dest, keys, values);
    EXPECT_EQ(dest[0], qn_obj_new_small_int(2));

    // QN_OBJ_SENTINEL in dest[0] with a value in dest[1] asks for a store, while QN_OBJ_NULL in
    // dest[0] asks for a load. A handled store sets dest[0] to QN_OBJ_NULL and writes the value
    // into the array.
    dest[0] = QN_OBJ_SENTINEL;
    dest[1] = qn_const_none;
    qn_module_generic_attr(path, dest, keys, values);
    EXPECT_EQ(dest[0], QN_OBJ_NULL);
    EXPECT_EQ(values[0], qn_const_none);

    // An unknown name is left unhandled.
    dest[0] = QN_OBJ_NULL;
    dest[1] = QN_OBJ_NULL;
    qn_module_generic_attr(QN_QSTR_sys, dest, keys, values);
    EXPECT_EQ(dest[0], QN_OBJ_NULL);
}

}  // namespace
