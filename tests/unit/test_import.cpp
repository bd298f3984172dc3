// The import walk over files in a scratch directory that stands for the
// drive: search-path rules, the path buffer, sys.modules bookkeeping.
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "sim/zephyr/fs_host.h"
#include "supervisor/shared/filesystem.h"
#include "tests/unit/code_fixture.h"

namespace {

// Each test gets a scratch directory that is both the process's working directory and the folder
// mounted as the drive. A relative path given to write() therefore names the same file that the
// import walk finds, and the registered module can be checked through loaded().
class ImportTest : public CodeRunTest {
protected:
    void SetUp() override {
        CodeRunTest::SetUp();
        set_sys_path({""});

        // mkdtemp overwrites the trailing X characters in place, so this has to be a writable
        // array and not a pointer to a literal.
        char scratch[] = "/tmp/korvane-import-XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        dir_ = scratch;
        // Read before the switch below, because TearDown needs the earlier directory to go back
        // to.
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        // The scratch directory is the board's drive, mounted at "/".
        ASSERT_TRUE(sim_fs_mount_host_folder(dir_.c_str()));
        ASSERT_TRUE(filesystem_init(true, false));
        filesystem_start_vm();
    }

    // Steps out of the scratch directory before deleting it. The working directory belongs to the
    // whole process, so later tests would otherwise start in a directory that no longer exists.
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
        CodeRunTest::TearDown();
    }

    // Replaces the whole search path. The new list is stored in the VM state before the loop
    // allocates its strings, so it is already reachable from there while it fills. An empty
    // argument gives a list with no entries, which is not the same as {""}, a list with one empty
    // entry.
    void set_sys_path(std::initializer_list<const char *> entries) {
        qn_obj_t list = qn_obj_new_list(0, nullptr);
        QN_STATE_VM(sys_mutable)[QN_SYS_MUTABLE_PATH] = list;
        for (const char *e : entries) {
            qn_obj_list_append(list, qn_obj_new_str(e, strlen(e)));
        }
    }

    // A bare name such as "mod.py" has an empty parent path, so "." is passed to
    // create_directories instead. The temporary stream closes at the end of its statement, so the
    // text is in the file before the test goes on to import it.
    static void write(const std::string &path, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                                ? std::filesystem::path(".")
                                                : std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }

    // Calls the builtin with all five positional arguments in Python's order: name, globals,
    // locals, fromlist, level. Locals is always None, and the helper's own parameters come in a
    // different order. The name is measured with strlen, so it cannot carry a zero byte.
    qn_obj_t import(const char *name, qn_obj_t fromlist = qn_const_none, int level = 0,
                    qn_obj_t globals = qn_const_none) {
        qn_obj_t args[5] = {qn_obj_new_str(name, strlen(name)), globals, qn_const_none, fromlist,
                            qn_obj_new_small_int(level)};
        return qn_builtin___import___default(5, args);
    }

    // The import's result, or the raised exception's type.
    template <typename Fn>
    const qn_obj_type_t *raised(Fn fn) {
        // A null result means fn finished without raising. Otherwise the exception's own type is
        // returned, so the tests compare exact types.
        qn_obj_t exc = catch_raise(fn);
        return exc == QN_OBJ_NULL ? nullptr : qn_obj_get_type(exc);
    }

    // Looks in the dictionary directly, without starting an import. Submodules are keyed by their
    // full dotted name, and QN_OBJ_NULL means the name is not registered.
    qn_obj_t loaded(const char *name) {
        return qn_obj_dict_get((qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict), qn_obj_new_qstr(qstr_from_str(name)));
    }

    static std::string str_attr(qn_obj_t module, qstr attr) {
        size_t len;
        const char *data = qn_obj_str_get_data(qn_load_attr(module, attr), &len);
        return std::string(data, len);
    }

    std::filesystem::path dir_, old_cwd_;
};

TEST_F(ImportTest, FileModuleGetsNameAndFileAndIsRegistered) {
    write("mod.py", "x = 1 + 1\n");
    roots_[0] = import("mod");
    EXPECT_EQ(loaded("mod"), roots_[0]);
    EXPECT_EQ(str_attr(roots_[0], QN_QSTR___file__), "mod.py");
    EXPECT_EQ(qn_load_attr(roots_[0], qstr_from_str("x")), qn_obj_new_small_int(2));
    EXPECT_EQ(print_to_string(roots_[0], PRINT_REPR), "<module 'mod' from 'mod.py'>");
    // A second import finds it registered and does not run it again.
    qn_store_attr(roots_[0], qstr_from_str("x"), qn_const_none);
    // Running the file again would set x back to 2, so the None stored above shows that the body
    // did not run.
    EXPECT_EQ(import("mod"), roots_[0]);
    EXPECT_EQ(qn_load_attr(roots_[0], qstr_from_str("x")), qn_const_none);
}

TEST_F(ImportTest, SearchPathEntriesAreTriedInOrder) {
    set_sys_path({"", "/", "/lib"});
    write("lib/only_in_lib.py", "");
    write("lib/twice.py", "where = 'lib'\n");
    write("twice.py", "where = 'root'\n");
    roots_[0] = import("only_in_lib");
    // The root entry does not double its separator.
    EXPECT_EQ(str_attr(roots_[0], QN_QSTR___file__), "/lib/only_in_lib.py");
    // The file is reachable through all three entries in some form, but "" comes first. A match
    // through "/" would have given "/twice.py", and one through "/lib" the other file.
    roots_[1] = import("twice");
    EXPECT_EQ(str_attr(roots_[1], QN_QSTR___file__), "twice.py");
}

TEST_F(ImportTest, PackagesGetPathAndBindSubmodules) {
    write("pkg/__init__.py", "");
    write("pkg/sub/leaf.py", "");
    // Without a fromlist the import returns the top package, pkg, and not leaf. The inner modules
    // are then reached through the attributes bound on their parents.
    roots_[0] = import("pkg.sub.leaf");
    EXPECT_EQ(str_attr(roots_[0], QN_QSTR___name__), "pkg");
    EXPECT_EQ(str_attr(roots_[0], QN_QSTR___path__), "pkg");
    EXPECT_EQ(str_attr(roots_[0], QN_QSTR___file__), "pkg/__init__.py");
    roots_[1] = qn_load_attr(roots_[0], qstr_from_str("sub"));
    EXPECT_EQ(str_attr(roots_[1], QN_QSTR___path__), "pkg/sub");
    // A package without __init__ has no file.
    qn_obj_t exc = catch_raise([&] { qn_load_attr(roots_[1], QN_QSTR___file__); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
    roots_[2] = qn_load_attr(roots_[1], qstr_from_str("leaf"));
    EXPECT_EQ(str_attr(roots_[2], QN_QSTR___file__), "pkg/sub/leaf.py");
    EXPECT_EQ(loaded("pkg.sub.leaf"), roots_[2]);
    // With a fromlist the last module comes back.
    roots_[3] = qn_obj_new_tuple(1, &roots_[0]);
    // The tuple's one item is a module and not a name, yet the import still returns leaf.
    EXPECT_EQ(import("pkg.sub.leaf", roots_[3]), roots_[2]);
}

TEST_F(ImportTest, NonExtensibleBuiltinsCannotBeShadowed) {
    write("builtins.py", "raise ValueError\n");
    write("__main__.py", "raise ValueError\n");
    // Both files raise if they are run, so a normal return shows that the builtin was chosen over
    // the file.
    EXPECT_EQ(import("builtins"), (qn_obj_t)&qn_module_builtins);
    EXPECT_EQ(import("__main__"), qn_module_get_builtin(QN_QSTR___main__, false));
    EXPECT_EQ(qn_obj_dict_len((qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict)), 0u);
}

TEST_F(ImportTest, EmptySearchPathForcesBuiltins) {
    write("mod.py", "");
    // Registers mod first, so that the later ImportError happens with both the dictionary entry
    // and the file still present.
    roots_[0] = import("mod");
    set_sys_path({});
    // The registered module is not consulted, and no file is found.
    EXPECT_EQ(raised([&] { import("mod"); }), &qn_type_ImportError);
    EXPECT_EQ(import("builtins"), (qn_obj_t)&qn_module_builtins);
}

TEST_F(ImportTest, FailedImportIsUnregistered) {
    write("bad.py", "x = 1\nraise ValueError\n");
    write("badpkg/__init__.py", "raise KeyError\n");
    write("outer/__init__.py", "");
    write("outer/inner.py", "raise KeyError\n");
    // The file sets x before it raises, so a partly run module is what gets removed.
    EXPECT_EQ(raised([&] { import("bad"); }), &qn_type_ValueError);
    EXPECT_EQ(loaded("bad"), QN_OBJ_NULL);
    EXPECT_EQ(raised([&] { import("badpkg"); }), &qn_type_KeyError);
    EXPECT_EQ(loaded("badpkg"), QN_OBJ_NULL);
    // outer finishes before inner starts, so it stays registered and only inner is dropped.
    EXPECT_EQ(raised([&] { import("outer.inner"); }), &qn_type_KeyError);
    EXPECT_NE(loaded("outer"), QN_OBJ_NULL);
    EXPECT_EQ(loaded("outer.inner"), QN_OBJ_NULL);
    // The parent is not given the failed submodule.
    qn_obj_t exc = catch_raise([&] { qn_load_attr(loaded("outer"), qstr_from_str("inner")); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError));
}

TEST_F(ImportTest, PathBufferHoldsNinetyFiveCharacters) {
    // 92 characters leave room for ".py" but not for ".qnb".
    std::string name92(92, 'm');
    write(name92 + ".py", "");
    // 92 + 3 = 95 fits, and the source file is found before the longer ".qnb" name has to be
    // built.
    EXPECT_NE(import(name92.c_str()), QN_OBJ_NULL);
    std::string other92(92, 'n');
    // No source file exists here, so the walk goes on to ".qnb", and 92 + 4 = 96 is one too many.
    EXPECT_EQ(raised([&] { import(other92.c_str()); }), &qn_type_RuntimeError);
    std::string name91(91, 'n');
    // 91 + 4 = 95 fits, so the search runs to its end and reports a missing module instead.
    EXPECT_EQ(raised([&] { import(name91.c_str()); }), &qn_type_ImportError);
    std::string name96(96, 'p');
    // This name is too long even before an extension is added.
    EXPECT_EQ(raised([&] { import(name96.c_str()); }), &qn_type_RuntimeError);
    // The failure leaves nothing registered and the frame stack balanced.
    EXPECT_EQ(loaded(name96.c_str()), QN_OBJ_NULL);
}

// An empty .qnb is found and refused as truncated; source wins beside one.
TEST_F(ImportTest, DamagedPrecompiledFilesAreRefused) {
    write("pre.qnb", "");
    write("both.py", "src = True\n");
    write("both.qnb", "");
    // ValueError shows that the file was found; a missing module would give ImportError.
    EXPECT_EQ(raised([&] { import("pre"); }), &qn_type_ValueError);
    EXPECT_EQ(loaded("pre"), QN_OBJ_NULL);
    roots_[0] = import("both");
    EXPECT_EQ(str_attr(roots_[0], QN_QSTR___file__), "both.py");
}

TEST_F(ImportTest, BadNamesAndArguments) {
    EXPECT_EQ(raised([&] { import(""); }), &qn_type_ValueError);
    EXPECT_EQ(raised([&] { import("x", qn_const_none, -1); }), &qn_type_ValueError);
    EXPECT_EQ(raised([&] { import("x", qn_const_none, 0, qn_obj_new_small_int(3)); }), &qn_type_TypeError);
    // With this directory present, the first part of "a..b" can be found, so the failure comes
    // from the empty part after it.
    std::filesystem::create_directory("a");
    EXPECT_EQ(raised([&] { import("a..b"); }), &qn_type_ImportError);
    EXPECT_EQ(raised([&] { import(".a"); }), &qn_type_ImportError);
    EXPECT_EQ(raised([&] { import("a."); }), &qn_type_ImportError);
    // A zero byte does not cut the name short: "a\0b" is not "a".
    write("a.py", "");
    // The length is given explicitly because strlen would stop at 1. For the same reason the
    // builtin is called directly below and not through import().
    roots_[0] = qn_obj_new_str("a\0b", 3);
    EXPECT_EQ(raised([&] {
                  qn_obj_t args[1] = {roots_[0]};
                  qn_builtin___import___default(1, args);
              }),
              &qn_type_ImportError);
}

TEST_F(ImportTest, SysModulesMayHoldAnything) {
    qn_obj_dict_store((qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict), qn_obj_new_qstr(qstr_from_str("odd")),
                      qn_obj_new_small_int(5));
    // The stored value comes back as it is, though it is not a module. It cannot act as a parent
    // package, so the dotted import below fails.
    EXPECT_EQ(import("odd"), qn_obj_new_small_int(5));
    EXPECT_EQ(raised([&] { import("odd.sub"); }), &qn_type_ImportError);
    EXPECT_EQ(raised([&] { qn_import_all(qn_obj_new_small_int(5)); }), &qn_type_TypeError);
}

TEST_F(ImportTest, RelativeNames) {
    write("pkg/__init__.py", "");
    write("pkg/sib.py", "");
    write("pkg/sub/__init__.py", "");
    roots_[0] = qn_obj_new_dict(2);
    // With no __path__ in these globals, the name is that of a plain module, and level 1 removes
    // its last part, "mod".
    qn_obj_dict_store(roots_[0], qn_obj_new_qstr(QN_QSTR___name__), qn_obj_new_qstr(qstr_from_str("pkg.sub.mod")));
    // A non-empty fromlist makes the import return the last module, so its full dotted name can be
    // checked.
    roots_[1] = qn_obj_new_tuple(1, &roots_[0]);
    // From pkg.sub.mod: "." is pkg.sub and ".." is pkg.
    EXPECT_EQ(str_attr(import("", roots_[1], 1, roots_[0]), QN_QSTR___name__), "pkg.sub");
    // Level 2 removes "mod" and "sub", leaving "pkg", and the result is "pkg.sib". Level 3 would
    // remove "pkg" too and leave no parent, hence the ImportError.
    EXPECT_EQ(str_attr(import("sib", roots_[1], 2, roots_[0]), QN_QSTR___name__), "pkg.sib");
    EXPECT_EQ(raised([&] { import("x", roots_[1], 3, roots_[0]); }), &qn_type_ImportError);
    // A package's own __init__ counts as inside it.
    qn_obj_dict_store(roots_[0], qn_obj_new_qstr(QN_QSTR___name__), qn_obj_new_qstr(qstr_from_str("pkg")));
    // With __path__ set, level 1 removes nothing and "sib" resolves to "pkg.sib". Level 2 removes
    // "pkg" itself and goes past the top.
    qn_obj_dict_store(roots_[0], qn_obj_new_qstr(QN_QSTR___path__), qn_obj_new_qstr(qstr_from_str("pkg")));
    EXPECT_EQ(str_attr(import("sib", roots_[1], 1, roots_[0]), QN_QSTR___name__), "pkg.sib");
    EXPECT_EQ(raised([&] { import("sib", roots_[1], 2, roots_[0]); }), &qn_type_ImportError);
}

}  // namespace
