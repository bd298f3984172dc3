// The math, sys, gc and quarn modules.
#include <cmath>
#include <cstdio>

#include "py/builtin.h"
#include "py/qnerrno.h"
#include "tests/unit/str_fixture.h"

namespace {

// Looks up functions and values in the built-in modules by name, calls them, and compares the
// outcome as a float, as printed text or as a raised exception. attr_of does the lookup and
// call_attr builds on it, so both take the plain C name. The math tests walk through tables of
// cases, while the sys and gc tests also touch interpreter state, such as the stored sys.path and
// the collector's enabled flag, and reset it before they end.
qn_obj_t attr_of(const qn_obj_module_t &module, const char *name) {
    return qn_load_attr((qn_obj_t)&module, qstr_from_str(name));
}

// All arguments are positional, since the keyword count is fixed at 0. An initializer_list only
// points at its elements, so they must stay alive for the whole call, as they do for a literal and
// for the case tables.
qn_obj_t call_attr(const qn_obj_module_t &module, const char *name, std::initializer_list<qn_obj_t> args) {
    return qn_call_function_n_kw(attr_of(module, name), args.size(), 0, args.begin());
}

qn_obj_t F(float v) {
    return qn_obj_new_float(v);
}
qn_obj_t I(qn_int_t v) {
    return qn_obj_new_int(v);
}

using CoreModulesTest = VmTest;

// The result must be a boxed float even when the arguments are integers: sqrt of I(9) has to give
// 3.0, not the int 3. True counts as 1, so its logarithm is 0.
TEST_F(CoreModulesTest, MathValues) {
    struct Case {
        const char *name;
        std::initializer_list<qn_obj_t> args;
        float expect;
    } cases[] = {
        {"sqrt", {F(2.0f)}, 1.4142135f},
        {"sqrt", {I(9)}, 3.0f},
        {"pow", {F(2.0f), I(-1)}, 0.5f},
        {"exp", {I(1)}, 2.7182817f},
        {"log", {F(8.0f), I(2)}, 3.0f},
        {"log", {qn_const_true}, 0.0f},
        {"cos", {I(0)}, 1.0f},
        {"sin", {F(0.5f)}, 0.47942555f},
        {"tan", {F(1.0f)}, 1.5574077f},
        {"acos", {I(1)}, 0.0f},
        {"asin", {I(1)}, 1.5707964f},
        {"atan", {I(1)}, 0.7853982f},
        {"atan2", {I(1), I(-1)}, 2.3561945f},
        {"copysign", {I(3), F(-0.0f)}, -3.0f},
        {"fabs", {I(-4)}, 4.0f},
        {"fmod", {F(7.5f), I(2)}, 1.5f},
        {"ldexp", {F(0.75f), I(4)}, 12.0f},
        {"ldexp", {F(1.0f), I(100000)}, INFINITY},
        {"ldexp", {F(1.0f), I(-100000)}, 0.0f},
        {"radians", {I(180)}, 3.1415925f},
        {"degrees", {F(1.0f)}, 57.295776f},
    };
    for (auto &c : cases) {
        qn_obj_t result = call_attr(qn_module_math, c.name, c.args);
        ASSERT_TRUE(qn_obj_is_float(result)) << c.name;
        float got = qn_obj_float_get(result);
        // Infinity needs an exact comparison, because inf minus inf is NaN, which lies within no
        // tolerance.
        if (std::isinf(c.expect)) {
            EXPECT_EQ(got, c.expect) << c.name;
        } else {
            // The tolerance grows with the expected value: it is 1e-6 at 0 and about 5.8e-5 at
            // 57.295776.
            EXPECT_NEAR(got, c.expect, 1e-6f * (1.0f + std::fabs(c.expect))) << c.name;
        }
        // Tells 0.0 from -0.0, which the comparison above treats as equal. The underflowing ldexp,
        // for one, must give a positive zero.
        EXPECT_EQ(std::signbit(got), std::signbit(c.expect)) << c.name;
    }
    // NaN compares unequal to everything, itself included, so this case can't be a table row. An
    // argument out of range for asin gives NaN here, unlike sqrt of -1, which raises ValueError.
    EXPECT_TRUE(std::isnan(qn_obj_float_get(call_attr(qn_module_math, "asin", {I(2)}))));
}

// Comparing the printed text checks value and type together: "-1" is an int, "-2.0" a float, and
// parentheses mean a tuple. For -0.5, floor gives -1 and ceil gives a plain 0, as an int has no
// negative zero. frexp splits 8.0 into 0.5 times 2 to the power 4.
TEST_F(CoreModulesTest, MathIntegersTuplesAndTests) {
    struct Case {
        const char *name;
        std::initializer_list<qn_obj_t> args;
        const char *expect;
    } cases[] = {
        {"floor", {F(-0.5f)}, "-1"},
        {"ceil", {F(-0.5f)}, "0"},
        {"trunc", {F(2.7f)}, "2"},
        {"trunc", {F(-2.7f)}, "-2"},
        {"frexp", {F(8.0f)}, "(0.5, 4)"},
        {"frexp", {F(0.0f)}, "(0.0, 0)"},
        {"modf", {F(-2.5f)}, "(-0.5, -2.0)"},
        {"isinf", {F(INFINITY)}, "True"},
        {"isinf", {F(NAN)}, "False"},
        {"isfinite", {F(NAN)}, "False"},
        {"isfinite", {F(3.4e38f)}, "True"},
        {"isnan", {F(NAN)}, "True"},
        {"isnan", {I(1)}, "False"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr_of(call_attr(qn_module_math, c.name, c.args)), c.expect) << c.name;
    }
    // Beyond the small-int range floor gives a long int.
    std::string big = repr_of(call_attr(qn_module_math, "floor", {F(1e20f)}));
    // A float can't hold 1e20 exactly; the nearest one is 100000002004087734272. So only the count
    // of 21 digits and the first six of them are checked.
    EXPECT_EQ(big.size(), 21u) << big;
    EXPECT_EQ(big.substr(0, 6), "100000") << big;
    // The constants print as the shortest text of their boxed values.
    EXPECT_EQ(repr_of(attr_of(qn_module_math, "pi")), "3.141592");
    EXPECT_EQ(repr_of(attr_of(qn_module_math, "e")), "2.718282");
    // This compares the object handles, not the numbers: the constant in the module's table must
    // be the same handle that qn_obj_new_float gives for pi at run time.
    EXPECT_EQ(attr_of(qn_module_math, "pi"), F(3.14159265f));
}

// Each row checks the exception's type and its text. The optional second argument of log is the
// base: base 1 fails because its logarithm is 0 and would be the divisor, and base 0 because it
// has no finite logarithm. Infinity and NaN can't become ints, and each raises its own type.
TEST_F(CoreModulesTest, MathErrors) {
    struct Case {
        const char *name;
        std::initializer_list<qn_obj_t> args;
        const qn_obj_type_t *type;
        const char *message;
    } cases[] = {
        {"sqrt", {I(-1)}, &qn_type_ValueError, "math domain error"},
        {"log", {I(0)}, &qn_type_ValueError, "math domain error"},
        {"log", {I(-1)}, &qn_type_ValueError, "math domain error"},
        {"log", {I(2), I(1)}, &qn_type_ValueError, "math domain error"},
        {"log", {I(2), I(0)}, &qn_type_ValueError, "math domain error"},
        {"floor", {F(INFINITY)}, &qn_type_OverflowError, "can't convert inf to int"},
        {"ceil", {F(NAN)}, &qn_type_ValueError, "can't convert NaN to int"},
    };
    for (auto &c : cases) {
        // The call runs inside a lambda so that catch_raise can hand back the exception object for
        // inspection.
        qn_obj_t raised = catch_raise([&] { call_attr(qn_module_math, c.name, c.args); });
        ASSERT_TRUE(qn_obj_is_type(raised, c.type)) << c.name;
        EXPECT_EQ(print_to_string(raised, PRINT_STR), c.message) << c.name;
    }
    roots_[0] = str_obj("x");
    qn_obj_t raised = catch_raise([&] { call_attr(qn_module_math, "sin", {roots_[0]}); });
    EXPECT_TRUE(qn_obj_is_type(raised, &qn_type_TypeError));
}

TEST_F(CoreModulesTest, SysValues) {
    std::string version = str_text(attr_of(qn_module_sys, "version"));
    // With a start position of 0, rfind can match only at index 0, which makes this a test of the
    // prefix. The text after " on " may vary.
    EXPECT_EQ(version.rfind("3.4.0; Korvane " KORVANE_VERSION_STRING " on ", 0), 0u) << version;
    // The part after the last space must be ten characters long with dashes at indexes 4 and 7, as
    // in YYYY-MM-DD. The length is asserted first, so that the indexes below exist.
    std::string date = version.substr(version.rfind(' ') + 1);
    ASSERT_EQ(date.size(), 10u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    // The constant str hashes like the same text made at run time.
    roots_[0] = str_obj(version);
    EXPECT_EQ(qn_obj_hash(attr_of(qn_module_sys, "version")), qn_obj_hash(roots_[0]));
    EXPECT_TRUE(qn_obj_equal(attr_of(qn_module_sys, "version"), roots_[0]));

    EXPECT_EQ(repr_of(attr_of(qn_module_sys, "version_info")), "(3, 4, 0)");
    EXPECT_EQ(repr_of(attr_of(qn_module_sys, "implementation")),
              "implementation(name='korvane', version=(1, 0, 0, ''), _machine='MIMXRT1170-EVK with mimxrt1176', "
              "_qnb=774)");
    EXPECT_EQ(repr_of(attr_of(qn_module_sys, "platform")), "'Zephyr'");
    EXPECT_EQ(repr_of(attr_of(qn_module_sys, "byteorder")), "'little'");
    EXPECT_EQ(repr_of(attr_of(qn_module_sys, "maxsize")), "2147483647");
    // maxsize is 2^31 - 1. Adding 1 must give 2147483648 and not wrap to a negative number.
    EXPECT_TRUE(qn_obj_equal(qn_binary_op(QN_BINARY_OP_ADD, attr_of(qn_module_sys, "maxsize"), I(1)),
                             qn_obj_new_int_from_ll(2147483648LL)));
    EXPECT_EQ(repr_of(attr_of(qn_module_sys, "stdout")), "<io.FileIO 1>");
    // modules and argv must be the very objects held in the VM state, not copies of them.
    EXPECT_EQ(attr_of(qn_module_sys, "modules"), (qn_obj_t)&QN_STATE_VM(qn_loaded_modules_dict));
    EXPECT_EQ(attr_of(qn_module_sys, "argv"), (qn_obj_t)&QN_STATE_VM(qn_sys_argv_obj));
}

// exit works by raising SystemExit with its argument, if there is one, as the exception's
// argument. The second half calls the sys attribute hook directly to store and load path.
TEST_F(CoreModulesTest, SysExitAndPath) {
    qn_obj_t raised = catch_raise([] { call_attr(qn_module_sys, "exit", {}); });
    ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_SystemExit));
    EXPECT_EQ(repr_of(raised), "SystemExit()");
    raised = catch_raise([] { call_attr(qn_module_sys, "exit", {I(3)}); });
    EXPECT_EQ(repr_of(raised), "SystemExit(3,)");

    roots_[0] = qn_obj_new_list(0, nullptr);
    // A sentinel in dest[0] with a value in dest[1] asks for a store. The hook sets dest[0] to
    // null to report that it did it.
    qn_obj_t dest[2] = {QN_OBJ_SENTINEL, roots_[0]};
    qn_module_sys_attr(QN_QSTR_path, dest);
    EXPECT_EQ(dest[0], QN_OBJ_NULL);
    // A null dest[0] asks for a load instead, and must bring back the same list object.
    dest[0] = QN_OBJ_NULL;
    qn_module_sys_attr(QN_QSTR_path, dest);
    EXPECT_EQ(dest[0], roots_[0]);
    // Other names are left to the module's table.
    dest[0] = QN_OBJ_NULL;
    qn_module_sys_attr(QN_QSTR_version, dest);
    EXPECT_EQ(dest[0], QN_OBJ_NULL);
    // Drops the stored path from the VM state, so that the list isn't left referenced there after
    // the test.
    QN_STATE_VM(sys_mutable)[0] = QN_OBJ_NULL;
}

TEST_F(CoreModulesTest, ConsoleStreamsWriteOnlyWhereTheyMay) {
    qn_obj_t stdin_obj = attr_of(qn_module_sys, "stdin");
    // Calling the protocol functions directly shows the error return and errcode before the method
    // layer turns them into an exception. The table taken from stdin's type is also used on stdout
    // below.
    const qn_stream_p_t *stream = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT(qn_obj_get_type(stdin_obj), protocol);
    int errcode = 0;
    EXPECT_EQ(stream->write(stdin_obj, "x", 1, &errcode), QN_STREAM_ERROR);
    EXPECT_EQ(errcode, QN_EPERM);
    char buf[1];
    EXPECT_EQ(stream->read(attr_of(qn_module_sys, "stdout"), buf, 1, &errcode), QN_STREAM_ERROR);
    EXPECT_EQ(errcode, QN_EPERM);
    // An unsupported request gives EINVAL, not the EPERM of a read or write in the wrong
    // direction.
    EXPECT_EQ(stream->ioctl(stdin_obj, QN_STREAM_SEEK, 0, &errcode), QN_STREAM_ERROR);
    EXPECT_EQ(errcode, QN_EINVAL);
    // The same refused write through the method raises OSError, with the error code 1 as its
    // argument.
    qn_obj_t raised = catch_raise([&] { call_method(stdin_obj, "write", {str_obj("x")}); });
    ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_OSError));
    EXPECT_EQ(repr_of(raised), "OSError(1,)");
    // with sys.stdout: ... gives the stream itself.
    qn_obj_t out = attr_of(qn_module_sys, "stdout");
    EXPECT_EQ(call_method(out, "__enter__", {}), out);
}

TEST_F(CoreModulesTest, GcAndQuarn) {
    EXPECT_EQ(call_attr(qn_module_gc, "isenabled", {}), qn_const_true);
    call_attr(qn_module_gc, "disable", {});
    EXPECT_EQ(call_attr(qn_module_gc, "isenabled", {}), qn_const_false);
    // Turns automatic collection back on, the state the first check found, before the rest of the
    // test allocates.
    call_attr(qn_module_gc, "enable", {});
    EXPECT_EQ(call_attr(qn_module_gc, "collect", {}), qn_const_none);
    roots_[0] = qn_obj_new_list(0, nullptr);
    // The exact figures depend on the heap, so only their sign is checked. The list just made is
    // live, so something must be in use.
    qn_int_t used = qn_obj_get_int(call_attr(qn_module_gc, "mem_alloc", {}));
    qn_int_t free_bytes = qn_obj_get_int(call_attr(qn_module_gc, "mem_free", {}));
    EXPECT_GT(used, 0);
    EXPECT_GT(free_bytes, 0);

    EXPECT_EQ(repr_of(attr_of(qn_module_quarn, "__name__")), "'quarn'");
    // const hands its argument back unchanged.
    EXPECT_EQ(call_attr(qn_module_quarn, "const", {I(42)}), I(42));
}

}  // namespace
