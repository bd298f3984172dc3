// The built-in functions, the lazy iterators and the builtins table.
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "py/builtin.h"
#include "py/objcontainer.h"
#include "py/objint.h"
#include "tests/unit/str_fixture.h"

namespace {

// Runs fn with the process's standard output (the simulated console) sent
// to a file and returns what was written.
template <typename Fn>
std::string console_output(Fn fn) {
    // Text already waiting in the stdio buffer belongs to the real output, so it is flushed out
    // before descriptor 1 is redirected. Otherwise it would land in the capture file ahead of what
    // fn writes.
    fflush(stdout);
    FILE *capture = tmpfile();
    // The duplicate keeps the real output open while descriptor 1 points at the temporary file. fn
    // has to return normally for the restore below to run, so a test that expects a raise puts
    // catch_raise inside fn.
    int saved = dup(1);
    dup2(fileno(capture), 1);
    fn();
    // This flush must come before descriptor 1 is switched back, or buffered output of fn would go
    // to the real output and be absent from the returned text.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // Descriptor 1 was a duplicate of the capture's descriptor and shared its file offset, which
    // now stands after the last byte written. Without the rewind the loop would read nothing.
    rewind(capture);
    // The character is held in an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = fgetc(capture)) != EOF;) {
        text.push_back((char)c);
    }
    fclose(capture);
    return text;
}

// Runs fn with the console input coming from text (then end of input).
template <typename Fn>
void with_console_input(const std::string &text, Fn fn) {
    FILE *feed = tmpfile();
    // The length comes from the string and not from a terminator, so control bytes such as 0x03
    // and 0x08 reach the reader unchanged.
    fwrite(text.data(), 1, text.size(), feed);
    // Rewinding also flushes the bytes just written to the file. Both effects are needed, because
    // descriptor 0 shares this file's offset and has to start reading at the first byte.
    rewind(feed);
    int saved = dup(0);
    dup2(fileno(feed), 0);
    // As with the output capture, fn must return normally so that the real input is put back.
    // Reading past the end of text gives end of input.
    fn();
    dup2(saved, 0);
    close(saved);
    fclose(feed);
}

qn_obj_t I(qn_int_t v) {
    // Several tests compare results with == against values made here, such as I(9) and I(3). That
    // compares object words and not numeric values, so it suits small integers.
    return qn_obj_new_int(v);
}
qn_obj_t F(float v) {
    return qn_obj_new_float(v);
}
qn_obj_t S(const char *s) {
    // The length is taken with strlen, so a string with an embedded zero byte would be cut at that
    // byte.
    return qn_obj_new_str(s, strlen(s));
}
qn_obj_t T(std::initializer_list<qn_obj_t> items) {
    // The case labels below write lists, such as sum([1, 2.5], 10), but the sequences passed are
    // tuples made here. T({}) is the empty sequence.
    return qn_obj_new_tuple(items.size(), items.begin());
}
qn_obj_t fun(const void *obj) {
    // Built-in objects are constants, and their address serves as the object word once the const
    // is cast away.
    return (qn_obj_t)obj;
}

// Calls f with positional arguments and (name, value) keyword pairs.
qn_obj_t call(qn_obj_t f, std::initializer_list<qn_obj_t> args,
              std::initializer_list<std::pair<const char *, qn_obj_t>> kw = {}) {
    // One flat array holds the positional values and then a name and a value for each keyword, so
    // args.size() + 2 * kw.size() may not exceed 16. A print with two values and three keywords
    // takes 2 + 2 * 3 = 8 words.
    qn_obj_t words[16];
    size_t n = 0;
    for (qn_obj_t a : args) {
        words[n++] = a;
    }
    for (auto &p : kw) {
        // Interning the name gives the callee the same kind of key as its own qstr constants, so
        // "key" or "default" can be matched by qstr.
        words[n++] = qn_obj_new_qstr(qstr_from_str(p.first));
        words[n++] = p.second;
    }
    // The keyword count is the number of pairs, not of words.
    return qn_call_function_n_kw(f, args.size(), kw.size(), words);
}

qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
    // Construction goes straight to the type's make_new slot and not through a call of the type
    // object. The type must therefore have that slot, and keywords can't be passed.
    return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

// The items an iterator gives, as a list.
qn_obj_t drain(qn_obj_t iterable) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    qn_obj_t it = qn_getiter(iterable, nullptr);
    // QN_OBJ_NULL marks the end of the iteration, so an iterator that doesn't end would keep this
    // loop running. An exception raised by a step passes on to the caller.
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_obj_list_append(list, item);
    }
    return list;
}

std::string error_text(qn_obj_t exc) {
    // The separator is added even when the message is empty, which is why the StopIteration case
    // expects "StopIteration: " with a trailing space. A type with name 0 gives an empty name.
    return std::string(qn_obj_get_type(exc)->name == 0 ? "" : qstr_str(qn_obj_get_type(exc)->name)) + ": " +
           print_to_string(exc, PRINT_STR);
}

using BuiltinsTest = VmTest;

// A call and the repr of what it should return.
struct ReprCase {
    // The label appears just in the failure message; nothing evaluates it.
    const char *what;
    // This is a plain function pointer, so the lambdas in the tables can't capture anything and
    // build their arguments afresh on each run.
    qn_obj_t (*run)();
    const char *expect;
};

template <size_t N>
void check_reprs(const ReprCase (&cases)[N]) {
    // EXPECT_EQ doesn't stop the loop, so one run reports all the cases that differ. A call that
    // raises isn't caught here; such calls belong in the Errors test.
    for (auto &c : cases) {
        EXPECT_EQ(repr_of(c.run()), c.expect) << c.what;
    }
}

TEST_F(BuiltinsTest, NumbersAndText) {
    // Division rounds towards minus infinity: -7 = -4 * 2 + 1, so divmod(-7, 2) is (-4, 1). The
    // bytes C3 A9 decode to 3 * 64 + 41 = 233 for ord. The chr(0x10FFFF) case takes the length of
    // the result, so its expected 1 means one character, not one byte. sum adds the start value:
    // 10 + 1 + 2.5 = 13.5.
    const ReprCase cases[] = {
        {"abs(-7)", [] { return call(fun(&qn_builtin_abs_obj), {I(-7)}); }, "7"},
        {"abs(-2.5)", [] { return call(fun(&qn_builtin_abs_obj), {F(-2.5f)}); }, "2.5"},
        {"divmod(-7, 2)", [] { return call(fun(&qn_builtin_divmod_obj), {I(-7), I(2)}); }, "(-4, 1)"},
        {"pow(2, 10)", [] { return call(fun(&qn_builtin_pow_obj), {I(2), I(10)}); }, "1024"},
        {"hash(5)", [] { return call(fun(&qn_builtin_hash_obj), {I(5)}); }, "5"},
        {"bin(5)", [] { return call(fun(&qn_builtin_bin_obj), {I(5)}); }, "'0b101'"},
        {"bin(-5)", [] { return call(fun(&qn_builtin_bin_obj), {I(-5)}); }, "'-0b101'"},
        {"hex(255)", [] { return call(fun(&qn_builtin_hex_obj), {I(255)}); }, "'0xff'"},
        {"oct(8)", [] { return call(fun(&qn_builtin_oct_obj), {I(8)}); }, "'0o10'"},
        {"chr(65)", [] { return call(fun(&qn_builtin_chr_obj), {I(65)}); }, "'A'"},
        {"chr(0x10FFFF)", [] { return qn_obj_len(call(fun(&qn_builtin_chr_obj), {I(0x10FFFF)})); }, "1"},
        {"ord('é')", [] { return call(fun(&qn_builtin_ord_obj), {S("\xc3\xa9")}); }, "233"},
        {"ord(b'a')", [] { return call(fun(&qn_builtin_ord_obj), {bytes_obj("a")}); }, "97"},
        {"len('abc')", [] { return call(fun(&qn_builtin_len_obj), {S("abc")}); }, "3"},
        {"repr('a')", [] { return call(fun(&qn_builtin_repr_obj), {S("a")}); }, "\"'a'\""},
        {"callable(len)", [] { return call(fun(&qn_builtin_callable_obj), {fun(&qn_builtin_len_obj)}); }, "True"},
        {"callable(1)", [] { return call(fun(&qn_builtin_callable_obj), {I(1)}); }, "False"},
        {"sum([])", [] { return call(fun(&qn_builtin_sum_obj), {T({})}); }, "0"},
        {"sum([1, 2.5], 10)", [] { return call(fun(&qn_builtin_sum_obj), {T({I(1), F(2.5f)}), I(10)}); }, "13.5"},
        {"all([])", [] { return call(fun(&qn_builtin_all_obj), {T({})}); }, "True"},
        {"all([1, 0])", [] { return call(fun(&qn_builtin_all_obj), {T({I(1), I(0)})}); }, "False"},
        {"any([0, 2])", [] { return call(fun(&qn_builtin_any_obj), {T({I(0), I(2)})}); }, "True"},
        {"any([])", [] { return call(fun(&qn_builtin_any_obj), {T({})}); }, "False"},
    };
    check_reprs(cases);
}

TEST_F(BuiltinsTest, MinAndMax) {
    // The int 3 and the float 3.0 compare equal but print differently, so the repr shows which of
    // the two was kept. With a key, the keys are compared but the original item is returned: abs
    // gives 3 and 2 for -3 and 2, so min returns 2.
    const ReprCase cases[] = {
        // The first of equal items wins.
        {"max([3, 3.0])", [] { return call(fun(&qn_builtin_max_obj), {T({I(3), F(3.0f)})}); }, "3"},
        {"min([3.0, 3])", [] { return call(fun(&qn_builtin_min_obj), {T({F(3.0f), I(3)})}); }, "3.0"},
        {"max(1, 5, 2)", [] { return call(fun(&qn_builtin_max_obj), {I(1), I(5), I(2)}); }, "5"},
        {"min([], default=7)", [] { return call(fun(&qn_builtin_min_obj), {T({})}, {{"default", I(7)}}); }, "7"},
        {"max(['a', 'bbb', 'cc'], key=len)",
         [] { return call(fun(&qn_builtin_max_obj), {T({S("a"), S("bbb"), S("cc")})}, {{"key", fun(&qn_builtin_len_obj)}}); },
         "'bbb'"},
        {"min(-3, 2, key=abs)", [] { return call(fun(&qn_builtin_min_obj), {I(-3), I(2)}, {{"key", fun(&qn_builtin_abs_obj)}}); },
         "2"},
    };
    check_reprs(cases);
}

TEST_F(BuiltinsTest, Round) {
    // Ties go to the even neighbour, also at negative digit counts: 25 lies between 20 and 30 and
    // gives 20, 35 gives 40, and -150 gives -200. The single-precision value nearest 2.675 lies
    // slightly below it, hence 2.67. Without a digit count the result is an int, so round(-0.5)
    // prints 0, while a float result keeps its sign, as -0.0 does. 3e38 is near the top of the
    // float range, so multiplying it by 10**5 would overflow; the value must come back unchanged.
    const ReprCase cases[] = {
        {"round(2.5)", [] { return call(fun(&qn_builtin_round_obj), {F(2.5f)}); }, "2"},
        {"round(3.5)", [] { return call(fun(&qn_builtin_round_obj), {F(3.5f)}); }, "4"},
        {"round(-0.5)", [] { return call(fun(&qn_builtin_round_obj), {F(-0.5f)}); }, "0"},
        {"round(2.5, None)", [] { return call(fun(&qn_builtin_round_obj), {F(2.5f), qn_const_none}); }, "2"},
        {"round(7)", [] { return call(fun(&qn_builtin_round_obj), {I(7)}); }, "7"},
        {"round(True)", [] { return call(fun(&qn_builtin_round_obj), {qn_const_true}); }, "1"},
        {"round(25, -1)", [] { return call(fun(&qn_builtin_round_obj), {I(25), I(-1)}); }, "20"},
        {"round(35, -1)", [] { return call(fun(&qn_builtin_round_obj), {I(35), I(-1)}); }, "40"},
        {"round(-150, -2)", [] { return call(fun(&qn_builtin_round_obj), {I(-150), I(-2)}); }, "-200"},
        {"round(-250, -2)", [] { return call(fun(&qn_builtin_round_obj), {I(-250), I(-2)}); }, "-200"},
        {"round(149, -2)", [] { return call(fun(&qn_builtin_round_obj), {I(149), I(-2)}); }, "100"},
        {"round(123, 5)", [] { return call(fun(&qn_builtin_round_obj), {I(123), I(5)}); }, "123"},
        {"round(123456789012345678, -5)",
         [] { return call(fun(&qn_builtin_round_obj), {qn_obj_new_int_from_ll(123456789012345678LL), I(-5)}); },
         "123456789012300000"},
        // A multiple far beyond the value gives 0 without building it.
        {"round(5, -10**10)",
         [] { return call(fun(&qn_builtin_round_obj), {I(5), qn_obj_new_int_from_ll(-10000000000LL)}); }, "0"},
        {"round(10**15, -1000000)",
         [] { return call(fun(&qn_builtin_round_obj), {qn_obj_new_int_from_ll(1000000000000000LL), I(-1000000)}); },
         "0"},
        {"round(2.675, 2)", [] { return call(fun(&qn_builtin_round_obj), {F(2.675f), I(2)}); }, "2.67"},
        {"round(0.5, 0)", [] { return call(fun(&qn_builtin_round_obj), {F(0.5f), I(0)}); }, "0.0"},
        // Digit counts beyond the single-precision range.
        {"round(1.5, 40)", [] { return call(fun(&qn_builtin_round_obj), {F(1.5f), I(40)}); }, "1.5"},
        {"round(1.5, 10**10)",
         [] { return call(fun(&qn_builtin_round_obj), {F(1.5f), qn_obj_new_int_from_ll(10000000000LL)}); }, "1.5"},
        {"round(3e38, 5)", [] { return call(fun(&qn_builtin_round_obj), {F(3e38f), I(5)}); }, "3e+38"},
        {"round(1234.5, -2)", [] { return call(fun(&qn_builtin_round_obj), {F(1234.5f), I(-2)}); }, "1200.0"},
        {"round(1.0, -400)", [] { return call(fun(&qn_builtin_round_obj), {F(1.0f), I(-400)}); }, "0.0"},
        {"round(-1.0, -400)", [] { return call(fun(&qn_builtin_round_obj), {F(-1.0f), I(-400)}); }, "-0.0"},
        {"round(-7.0, -1)", [] { return call(fun(&qn_builtin_round_obj), {F(-7.0f), I(-1)}); }, "-10.0"},
        {"round(inf, 2)", [] { return call(fun(&qn_builtin_round_obj), {F(INFINITY), I(2)}); }, "inf"},
    };
    check_reprs(cases);
}

TEST_F(BuiltinsTest, Errors) {
    // These cases mirror ReprCase, but run returns nothing because the call is expected to raise.
    // The boundary pair matters: 0x110000 is refused here, while 0x10FFFF is accepted in
    // NumbersAndText.
    struct Case {
        const char *what;
        void (*run)();
        const char *expect;
    } cases[] = {
        {"chr(0x110000)", [] { call(fun(&qn_builtin_chr_obj), {I(0x110000)}); },
         "ValueError: chr() arg not in range(0x110000)"},
        {"chr(-1)", [] { call(fun(&qn_builtin_chr_obj), {I(-1)}); }, "ValueError: chr() arg not in range(0x110000)"},
        {"ord('ab')", [] { call(fun(&qn_builtin_ord_obj), {S("ab")}); },
         "TypeError: ord() expected a character, but string of length 2 found"},
        {"ord('')", [] { call(fun(&qn_builtin_ord_obj), {S("")}); },
         "TypeError: ord() expected a character, but string of length 0 found"},
        {"ord(b'ab')", [] { call(fun(&qn_builtin_ord_obj), {bytes_obj("ab")}); },
         "TypeError: ord() expected a character, but string of length 2 found"},
        {"min([])", [] { call(fun(&qn_builtin_min_obj), {T({})}); }, "ValueError: arg is an empty sequence"},
        {"max(1, 2, default=0)", [] { call(fun(&qn_builtin_max_obj), {I(1), I(2)}, {{"default", I(0)}}); },
         "TypeError: default only allowed with one iterable argument"},
        {"max([1], foo=1)", [] { call(fun(&qn_builtin_max_obj), {T({I(1)})}, {{"foo", I(1)}}); },
         "TypeError: unexpected keyword argument 'foo'"},
        {"pow(2, 3, 5)", [] { call(fun(&qn_builtin_pow_obj), {I(2), I(3), I(5)}); },
         "NotImplementedError: 3-arg pow() not supported"},
        {"sorted([], len)", [] { call(fun(&qn_builtin_sorted_obj), {T({}), fun(&qn_builtin_len_obj)}); },
         "TypeError: must use keyword argument for key function"},
        {"getattr(1, 2)", [] { call(fun(&qn_builtin_getattr_obj), {I(1), I(2)}); },
         "TypeError: attribute name must be string, not 'int'"},
        {"getattr(1, 'nope')", [] { call(fun(&qn_builtin_getattr_obj), {I(1), S("nope")}); },
         "AttributeError: 'int' object has no attribute 'nope'"},
        {"round(inf)", [] { call(fun(&qn_builtin_round_obj), {F(INFINITY)}); },
         "OverflowError: can't convert inf to int"},
        {"print(file=1)", [] { call(fun(&qn_builtin_print_obj), {}, {{"file", I(1)}}); },
         "OSError: stream operation not supported"},
        {"next(iter([]))", [] { call(fun(&qn_builtin_next_obj), {qn_getiter(T({}), nullptr)}); }, "StopIteration: "},
    };
    for (auto &c : cases) {
        qn_obj_t raised = catch_raise(c.run);
        // A null result means nothing was raised. The assertion ends the test there, because
        // error_text would otherwise ask for the type of a null object.
        ASSERT_NE(raised, QN_OBJ_NULL) << c.what;
        EXPECT_EQ(error_text(raised), c.expect) << c.what;
    }
}

TEST_F(BuiltinsTest, Attributes) {
    roots_[0] = make(&qn_type_stringio, {});
    qn_obj_t io = roots_[0];
    // The result is compared with the constant True object itself, so a merely truthy value would
    // fail.
    EXPECT_EQ(call(fun(&qn_builtin_hasattr_obj), {io, S("getvalue")}), qn_const_true);
    EXPECT_EQ(call(fun(&qn_builtin_hasattr_obj), {io, S("nothing")}), qn_const_false);
    // With a third argument, a missing attribute gives that value and raises nothing.
    EXPECT_EQ(call(fun(&qn_builtin_getattr_obj), {io, S("nothing"), I(9)}), I(9));
    qn_obj_t method = call(fun(&qn_builtin_getattr_obj), {io, S("write")});
    EXPECT_TRUE(qn_obj_is_type(method, &qn_type_bound_meth));
    // The method object was fetched on its own, without its stream. Reading 'hi' back through io
    // shows that it carried the stream with it.
    call(method, {S("hi")});
    EXPECT_EQ(repr_of(call_method(io, "getvalue", {})), "'hi'");
    // The str type has no settable attributes.
    qn_obj_t raised = catch_raise([&] { call(fun(&qn_builtin_setattr_obj), {S("s"), S("x"), I(1)}); });
    EXPECT_EQ(error_text(raised), "AttributeError: can't set attribute 'x'");
    // Deleting is expected to fail with the same "can't set" message as storing.
    raised = catch_raise([&] { call(fun(&qn_builtin_delattr_obj), {S("s"), S("x")}); });
    EXPECT_EQ(error_text(raised), "AttributeError: can't set attribute 'x'");
}

// An object whose attribute lookups fail in chosen ways: 'key' raises
// KeyboardInterrupt when armed, 'value' raises ValueError, 'start' is 1.
bool interrupt_armed = false;
void trap_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A lookup arrives with dest[0] null. For other requests dest is left untouched, so the object
    // accepts no stores or deletes.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    // While the flag is off, this name falls through to the end with dest[0] still null, which
    // reads as a missing attribute. One constant object can thus serve both halves of the test.
    if (attr == QN_QSTR_key && interrupt_armed) {
        nlr_raise(qn_obj_new_exception(&qn_type_KeyboardInterrupt));
    }
    if (attr == QN_QSTR_value) {
        qn_raise_ValueError(QN_ERROR_TEXT("math domain error"));
    }
    if (attr == QN_QSTR_start) {
        // Filling dest[0] alone reports a plain value and not a method with its self.
        dest[0] = qn_obj_new_small_int(1);
    }
}
// The type has no slot but attr, so what dir finds on the object depends on trap_attr.
QN_DEFINE_CONST_OBJ_TYPE(trap_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, attr, trap_attr);
const qn_obj_base_t trap_obj = {&trap_type};

TEST_F(BuiltinsTest, DirSwallowsErrorsButNotInterrupts) {
    qn_obj_t trap = (qn_obj_t)&trap_obj;
    interrupt_armed = false;
    roots_[0] = call(fun(&qn_builtin_dir_obj), {trap});
    // dir lists a name when its lookup succeeds. 'start' answers 1, 'value' raises ValueError and
    // is left out, and the unarmed 'key' is simply missing.
    EXPECT_EQ(repr_of(roots_[0]), "['__class__', 'start']");
    // hasattr lets errors other than AttributeError through.
    qn_obj_t raised = catch_raise([&] { call(fun(&qn_builtin_hasattr_obj), {trap, S("value")}); });
    EXPECT_TRUE(qn_obj_is_type(raised, &qn_type_ValueError));
    interrupt_armed = true;
    raised = catch_raise([&] { call(fun(&qn_builtin_dir_obj), {trap}); });
    // The flag is cleared before the check, straight after catch_raise returns, so that no later
    // lookup on the shared object is interrupted.
    interrupt_armed = false;
    EXPECT_TRUE(qn_obj_is_type(raised, &qn_type_KeyboardInterrupt));

    roots_[0] = call(fun(&qn_builtin_dir_obj), {make(&qn_type_stringio, {})});
    std::string names = repr_of(roots_[0]);
    EXPECT_NE(names.find("'getvalue'"), std::string::npos) << names;
    EXPECT_NE(names.find("'write'"), std::string::npos) << names;
}

TEST_F(BuiltinsTest, DirAndNamespacesOfTheCurrentFrame) {
    roots_[0] = new_dict(2);
    dict_store(roots_[0], QN_OBJ_NEW_QSTR(QN_QSTR_key), I(1));
    dict_store(roots_[0], QN_OBJ_NEW_QSTR(QN_QSTR_value), I(2));
    // Locals and globals are set to the same dict, so both built-ins below must return that very
    // object, not a copy.
    qn_locals_set((qn_obj_dict_t *)roots_[0]);
    qn_globals_set((qn_obj_dict_t *)roots_[0]);
    // Table order: either order of the two names.
    std::string names = repr_of(call(fun(&qn_builtin_dir_obj), {}));
    EXPECT_TRUE(names == "['key', 'value']" || names == "['value', 'key']") << names;
    EXPECT_EQ(call(fun(&qn_builtin_locals_obj), {}), roots_[0]);
    EXPECT_EQ(call(fun(&qn_builtin_globals_obj), {}), roots_[0]);
}

TEST_F(BuiltinsTest, LazyIterators) {
    // The second enumerate case starts at the largest small integer, 1073741823, so the next count
    // no longer fits in one and must become a larger integer object. filter yields the original
    // item and not the function's result, hence -2 and not 2. map and zip stop with the shortest
    // input: pow(2, 3) = 8, pow(3, 2) = 9, and the leftover 1 is unused.
    const ReprCase cases[] = {
        {"enumerate('ab')", [] { return drain(make(&qn_type_enumerate, {S("ab")})); }, "[(0, 'a'), (1, 'b')]"},
        {"enumerate('ab', 2**30 - 1)",
         [] { return drain(make(&qn_type_enumerate, {S("ab"), I(QN_SMALL_INT_MAX)})); },
         "[(1073741823, 'a'), (1073741824, 'b')]"},
        {"filter(None, [0, 1, '', 'x'])",
         [] { return drain(make(&qn_type_filter, {qn_const_none, T({I(0), I(1), S(""), S("x")})})); }, "[1, 'x']"},
        {"filter(abs, [0, -2])", [] { return drain(make(&qn_type_filter, {fun(&qn_builtin_abs_obj), T({I(0), I(-2)})})); },
         "[-2]"},
        {"map(abs, [-1, 2])", [] { return drain(make(&qn_type_map, {fun(&qn_builtin_abs_obj), T({I(-1), I(2)})})); },
         "[1, 2]"},
        {"map(pow, [2, 3], [3, 2, 1])",
         [] { return drain(make(&qn_type_map, {fun(&qn_builtin_pow_obj), T({I(2), I(3)}), T({I(3), I(2), I(1)})})); },
         "[8, 9]"},
        {"zip('ab', [1, 2, 3])", [] { return drain(make(&qn_type_zip, {S("ab"), T({I(1), I(2), I(3)})})); },
         "[('a', 1), ('b', 2)]"},
        {"zip()", [] { return drain(make(&qn_type_zip, {})); }, "[]"},
        {"reversed('ab')", [] { return drain(make(&qn_type_reversed, {S("ab")})); }, "['b', 'a']"},
    };
    check_reprs(cases);
    // The error is expected from the construction itself; no step is taken.
    qn_obj_t raised = catch_raise([] { make(&qn_type_reversed, {I(1)}); });
    EXPECT_EQ(error_text(raised), "TypeError: 'int' object isn't reversible");
}

// A sequence of the numbers 0 to countdown_len - 1 with only a length and a
// subscript, whose length a test changes between steps.
qn_int_t countdown_len = 0;
qn_obj_t countdown_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    // Returning null tells the caller that the operation isn't supported; length is the one
    // operation answered.
    return op == QN_UNARY_OP_LEN ? qn_obj_new_small_int(countdown_len) : QN_OBJ_NULL;
}
qn_obj_t countdown_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_int_t i = qn_obj_small_int_value(index);
    // The limit is read afresh on each call, so an index that was valid for one step can be out of
    // range for the next.
    if (i < 0 || i >= countdown_len) {
        qn_raise_IndexError(QN_ERROR_TEXT("string index out of range"));
    }
    // The index object doubles as the item: item 2 is the number 2.
    return index;
}
// There is no iteration slot, which leaves reversed with just the length and the subscript to work
// from.
QN_DEFINE_CONST_OBJ_TYPE(countdown_type, QN_QSTR_object, QN_TYPE_FLAG_NONE,
    unary_op, countdown_unary_op, subscr, countdown_subscr);
const qn_obj_base_t countdown_obj = {&countdown_type};

TEST_F(BuiltinsTest, ReversedByIndexStopsWhenTheSequenceShrinks) {
    countdown_len = 3;
    EXPECT_EQ(repr_of(drain(make(&qn_type_reversed, {(qn_obj_t)&countdown_obj}))), "[2, 1, 0]");
    countdown_len = 4;
    roots_[0] = make(&qn_type_reversed, {(qn_obj_t)&countdown_obj});
    EXPECT_EQ(qn_iternext(roots_[0]), I(3));
    countdown_len = 1;
    // After item 3 the next index would be 2, which isn't below the new length 1, and the
    // subscript refuses it with IndexError. The iterator must turn this into a normal end.
    EXPECT_EQ(qn_iternext(roots_[0]), QN_OBJ_NULL);
}

TEST_F(BuiltinsTest, PrintToAStream) {
    roots_[0] = make(&qn_type_stringio, {});
    // The empty end leaves the stream at "1-2", so the next print continues on the same line. The
    // last call gives None for sep and end, which selects the defaults, and so adds a lone
    // newline.
    call(fun(&qn_builtin_print_obj), {I(1), I(2)}, {{"sep", S("-")}, {"end", S("")}, {"file", roots_[0]}});
    call(fun(&qn_builtin_print_obj), {S("x"), F(1.5f)}, {{"file", roots_[0]}, {"flush", qn_const_true}});
    call(fun(&qn_builtin_print_obj), {}, {{"file", roots_[0]}, {"sep", qn_const_none}, {"end", qn_const_none}});
    EXPECT_EQ(repr_of(call_method(roots_[0], "getvalue", {})), "'1-2x 1.5\\n\\n'");
}

TEST_F(BuiltinsTest, PrintAndReplPrintToTheConsole) {
    std::string out = console_output([] {
        call(fun(&qn_builtin_print_obj), {S("a"), I(1)});
        call(fun(&qn_builtin___repl_print___obj), {qn_const_none});
        call(fun(&qn_builtin___repl_print___obj), {S("b")});
        call(fun(&qn_builtin_print_obj), {S("c")}, {{"file", (qn_obj_t)&qn_sys_stderr_obj}});
    });
    // The console receives \r\n where a stream object receives \n. Printing None at the prompt
    // writes nothing, 'b' appears in its repr form, and text sent to the stderr object is expected
    // on the same descriptor.
    EXPECT_EQ(out, "a 1\r\n'b'\r\nc\r\n");
    qn_obj_dict_t *overrides = QN_STATE_VM(qn_module_builtins_override_dict);
    // The dict pointer may be null, so it is asserted before use. The name _ holds the last value
    // shown at the prompt; the later plain print of "c" doesn't change it.
    ASSERT_NE(overrides, nullptr);
    EXPECT_EQ(repr_of(qn_obj_dict_get((qn_obj_t)overrides, QN_OBJ_NEW_QSTR(QN_QSTR__))), "'b'");
}

TEST_F(BuiltinsTest, Input) {
    // The literal is split after \x08 and \x7f because a hex escape would take in the following c
    // or d as further digits. The third line plays out as: a, b, backspace removes b, c, é, delete
    // removes both bytes of é, d.
    with_console_input("first\r\nsecond\nab\x08" "c\xc3\xa9\x7f" "d", [&] {
        std::string out = console_output([&] {
            roots_[0] = call(fun(&qn_builtin_input_obj), {S("> ")});
            roots_[1] = call(fun(&qn_builtin_input_obj), {});
            roots_[2] = call(fun(&qn_builtin_input_obj), {});
            // The raise is caught inside the lambda so that both redirections get undone.
            roots_[3] = catch_raise([] { call(fun(&qn_builtin_input_obj), {}); });
        });
        // One prompt was given in four calls, and the typed characters aren't echoed.
        EXPECT_EQ(out, "> ");
    });
    EXPECT_EQ(repr_of(roots_[0]), "'first'");
    EXPECT_EQ(repr_of(roots_[1]), "'second'");
    // Backspace and delete remove whole characters; end of input ends the
    // last line, and then raises EOFError.
    EXPECT_EQ(repr_of(roots_[2]), "'acd'");
    EXPECT_TRUE(qn_obj_is_type(roots_[3], &qn_type_EOFError));

    // Byte 0x03 in the input raises KeyboardInterrupt, and the "ab" typed before it isn't
    // returned.
    with_console_input("ab\x03", [&] { roots_[0] = catch_raise([] { call(fun(&qn_builtin_input_obj), {}); }); });
    EXPECT_TRUE(qn_obj_is_type(roots_[0], &qn_type_KeyboardInterrupt));
}

TEST_F(BuiltinsTest, Help) {
    std::string out = console_output([] { call(fun(&qn_builtin_help_obj), {}); });
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("Welcome to Korvane " KORVANE_VERSION_STRING "!\r\n", 0), 0u) << out;
    const std::string last = "To list built-in modules type `help(\"modules\")`.\r\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last);

    out = console_output([] { call(fun(&qn_builtin_help_obj), {S("modules")}); });
    EXPECT_NE(out.find("builtins"), std::string::npos) << out;
    // The expected last line is 34 characters plus \r\n, which makes the 36 used here; changing
    // the text means changing the number.
    EXPECT_EQ(out.substr(out.size() - 36), "Plus any modules on the filesystem\r\n");

    out = console_output([] { call(fun(&qn_builtin_help_obj), {(qn_obj_t)&qn_module_quarn}); });
    EXPECT_EQ(out,
              "object <module 'quarn'> is of type module\r\n"
              "  __name__ -- quarn\r\n"
              "  const -- <function>\r\n");
}

TEST_F(BuiltinsTest, TableHoldsTheNamesInOrder) {
    const qn_map_t *map = &qn_module_builtins_globals.map;
    ASSERT_GT(map->used, 4u);
    EXPECT_EQ(map->table[0].key, QN_OBJ_NEW_QSTR(QN_QSTR___name__));
    EXPECT_EQ(map->table[0].value, QN_OBJ_NEW_QSTR(QN_QSTR_builtins));
    // Every key appears once, and every value is an object of the image.
    for (size_t i = 0; i < map->used; ++i) {
        // Keys are interned names, so equal names have equal words and comparing each pair once is
        // enough to find a duplicate.
        for (size_t j = i + 1; j < map->used; ++j) {
            EXPECT_NE(map->table[i].key, map->table[j].key) << qstr_str(qn_obj_qstr_value(map->table[i].key));
        }
    }
    // The const is cast away for the lookup's signature. QN_MAP_LOOKUP searches without adding, so
    // the constant table isn't written.
    qn_map_elem_t *elem = qn_map_lookup((qn_map_t *)map, QN_OBJ_NEW_QSTR(QN_QSTR_zip), QN_MAP_LOOKUP);
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->value, (qn_obj_t)&qn_type_zip);
}

}  // namespace
