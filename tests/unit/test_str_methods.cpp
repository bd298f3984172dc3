// The string methods' edge cases, error messages and the faults mended in
// them: per-byte operations that could split characters, bytearray results
// that aliased their receiver, and sizes taken from arguments.
#include <functional>
#include <vector>

#include "tests/unit/str_fixture.h"

namespace {

// Calls str, bytes and bytearray methods by name on receivers kept in the fixture's roots_ slots
// and compares the outcome with fixed expectations. Depending on what a test is about, it compares
// the repr, the raw text, the identity of the returned object or the raised exception. Longer
// lists of cases are tables that a loop feeds through call_method, which takes either a braced
// argument list or a positional list object with a keyword dict. The slots are shared, so a test
// refills the ones it needs before calling.
class StrMethods : public VmTest {};

// Takes an int that must lie in small-int range; QN_SMALL_INT_MAX is the largest value passed
// here.
qn_obj_t i(int v) {
    return qn_obj_new_small_int(v);
}

TEST_F(StrMethods, EdgeCasesOfSearchingAndSplitting) {
    // The count rows tell characters from bytes: 'aéé' has three characters and so four gaps for
    // the empty string, where its five bytes would give 6. The bytes row "\x80\x81" is counted by
    // byte and gives 3.
    struct {
        std::string recv;
        bool bytes;
        const char *method;
        std::vector<std::string> args;
        const char *want;
    } cases[] = {
        {"abc", false, "count", {""}, "4"},
        {"\x80\x81", true, "count", {""}, "3"},
        {"a\xc3\xa9\xc3\xa9", false, "count", {""}, "4"},
        {"a,b,", false, "split", {","}, "['a', 'b', '']"},
        {"", false, "split", {}, "[]"},
        {"a\r\nb\rc\n", false, "splitlines", {}, "['a', 'b', 'c']"},
        {"", false, "splitlines", {}, "[]"},
        {"no end", false, "splitlines", {}, "['no end']"},
        {"\x01\xab", true, "hex", {}, "'01ab'"},
        {"", true, "hex", {}, "''"},
        {"\x01\xab", true, "hex", {":"}, "'01:ab'"},
    };
    for (const auto &c : cases) {
        roots_[0] = c.bytes ? bytes_obj(c.recv) : str_obj(c.recv);
        roots_[1] = qn_obj_new_list(0, nullptr);
        for (const std::string &a : c.args) {
            // Arguments take the kind of the receiver, except for hex, whose separator is passed
            // as a str even though the receiver is bytes.
            qn_obj_list_append(roots_[1], c.bytes && std::string(c.method) != "hex" ? bytes_obj(a) : str_obj(a));
        }
        // The wanted text is a repr, which is why the hex rows carry quotes.
        EXPECT_EQ(outcome_of([&] { return call_method(roots_[0], c.method, roots_[1], QN_OBJ_NULL); }), c.want)
            << c.recv << "." << c.method;
    }
    roots_[0] = str_obj("  a  b ");
    // Leading blanks are skipped and the limit of one split is then used up after 'a', so the rest
    // keeps its trailing blank.
    EXPECT_EQ(repr_of(call_method(roots_[0], "split", {qn_const_none, i(1)})), "['a', 'b ']");
    roots_[0] = str_obj("a\r\nb\rc\n");
    roots_[1] = new_dict(1);
    dict_store(roots_[1], str_obj("keepends"), qn_const_true);
    // QN_OBJ_NULL stands for no positional arguments, so keepends arrives by keyword only. The
    // "\r\n" counts as one line end, giving three lines and not four.
    EXPECT_EQ(repr_of(call_method(roots_[0], "splitlines", QN_OBJ_NULL, roots_[1])), "['a\\r\\n', 'b\\r', 'c\\n']");
    EXPECT_EQ(repr_of(call_method(roots_[0], "splitlines", {qn_const_true})), "['a\\r\\n', 'b\\r', 'c\\n']");
    // A blank between two complete pairs of digits is accepted; ErrorMessages covers a blank
    // inside a pair.
    EXPECT_EQ(repr_of(call_method(qn_const_empty_bytes, "fromhex", {str_obj("01 ab")})), "b'\\x01\\xab'");
    // Called on the type object itself.
    qn_obj_t fromhex[2];
    // Only fromhex[0], the function, is used. The type goes in by hand as the first argument, and
    // that argument decides whether bytes or a bytearray comes out.
    qn_load_method(qn_const_empty_bytes, qstr_from_str("fromhex"), fromhex);
    EXPECT_EQ(repr_of(qn_call_function_2(fromhex[0], (qn_obj_t)&qn_type_bytes, str_obj("ff"))), "b'\\xff'");
    EXPECT_EQ(repr_of(qn_call_function_2(fromhex[0], (qn_obj_t)&qn_type_bytearray, str_obj("ff"))),
              "bytearray(b'\\xff')");
    roots_[2] = bytearray_obj("");
    // The digits may also come as bytes, and a bytearray receiver gives a bytearray.
    EXPECT_EQ(repr_of(call_method(roots_[2], "fromhex", {bytes_obj("0a")})), "bytearray(b'\\n')");
}

TEST_F(StrMethods, ErrorMessages) {
    // The lambdas below capture by reference and read these two slots when they run, so both must
    // keep their values until the last row is done.
    roots_[0] = str_obj("a,b");
    roots_[1] = bytes_obj("a,b");
    struct {
        const char *what;
        // Holds the call back until catch_raise runs it; called directly, it would raise while the
        // table is being built.
        std::function<void()> call;
        const qn_obj_type_t *type;
        const char *message;
    } cases[] = {
        {"empty separator", [&] { call_method(roots_[0], "split", {str_obj("")}); }, &qn_type_ValueError,
         "empty separator"},
        {"empty partition", [&] { call_method(roots_[1], "rpartition", {bytes_obj("")}); }, &qn_type_ValueError,
         "empty separator"},
        {"index miss", [&] { call_method(roots_[0], "rindex", {str_obj("z")}); }, &qn_type_ValueError,
         "substring not found"},
        {"rsplit(None, n)", [&] { call_method(roots_[0], "rsplit", {qn_const_none, i(1)}); },
         &qn_type_NotImplementedError, "rsplit(None,n)"},
        {"mixed join", [&] { call_method(roots_[0], "join", {qn_obj_new_tuple(1, &roots_[1])}); }, &qn_type_TypeError,
         "join expects a list of str/bytes objects consistent with self object"},
        {"non-hex", [&] { call_method(roots_[1], "fromhex", {str_obj("1")}); }, &qn_type_ValueError, "non-hex digit"},
        {"non-hex pair", [&] { call_method(roots_[1], "fromhex", {str_obj("0 1")}); }, &qn_type_ValueError,
         "non-hex digit"},
        {"wrong kind", [&] { call_method(roots_[1], "find", {str_obj("a")}); }, &qn_type_TypeError,
         "can't convert 'str' object to bytes implicitly"},
        {"wrong kind in tuple", [&] {
             // "a,b" does not start with 'z', so the search has to go on to the int. A matching
             // first element could end it before the wrong kind is met.
             qn_obj_t prefixes[2] = {str_obj("z"), i(1)};
             call_method(roots_[0], "startswith", {qn_obj_new_tuple(2, prefixes)});
         }, &qn_type_TypeError, "can't convert 'int' object to str implicitly"},
        {"encode of bytes", [&] {
             // The function is looked up on the str and then given the bytes object as self, a
             // pairing that an ordinary method call cannot produce.
             qn_obj_t dest[2];
             qn_load_method(roots_[0], QN_QSTR_encode, dest);
             qn_call_function_1(dest[0], roots_[1]);
         }, &qn_type_TypeError, "can't convert 'bytes' object to str implicitly"},
    };
    for (const auto &c : cases) {
        qn_obj_t exc = catch_raise(c.call);
        // Stops here when nothing was raised, because the checks below read the type of exc.
        ASSERT_NE(exc, QN_OBJ_NULL) << c.what;
        EXPECT_EQ(qn_obj_get_type(exc), c.type) << c.what;
        // PRINT_STR gives the bare message, without the type name that a repr would add.
        EXPECT_EQ(print_to_string(exc, PRINT_STR), c.message) << c.what;
    }
}

// replace('', x) inserted after every byte, splitting characters.
TEST_F(StrMethods, ReplaceWithEmptyOldInsertsBetweenCharacters) {
    // One character of two bytes and one of three: insertion by character adds three dashes,
    // insertion by byte would add six.
    roots_[0] = str_obj("\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(str_text(call_method(roots_[0], "replace", {str_obj(""), str_obj("-")})), "-\xc3\xa9-\xe2\x82\xac-");
    // The limit of 2 is spent on the gaps before the two characters, so no dash follows the last
    // one.
    EXPECT_EQ(str_text(call_method(roots_[0], "replace", {str_obj(""), str_obj("-"), i(2)})), "-\xc3\xa9-\xe2\x82\xac");
    roots_[1] = bytes_obj("\xc3\xa9");
    // For bytes the unit is the byte, so the same two bytes that form one character in a str get
    // three dashes.
    EXPECT_EQ(repr_of(call_method(roots_[1], "replace", {bytes_obj(""), bytes_obj("-")})), "b'-\\xc3-\\xa9-'");
}

// strip with a set of non-ASCII characters removed single bytes of them.
TEST_F(StrMethods, StripWithCharactersRemovesWholeCharacters) {
    // U+00E9 is C3 A9; U+00E8 is C3 A8: stripping 'é' must not eat the C3
    // of 'è'.
    roots_[0] = str_obj("\xc3\xa9\xc3\xa8x\xc3\xa8\xc3\xa9");
    roots_[1] = str_obj("\xc3\xa9");
    // The é at both ends goes and the è next to it stays whole, although both characters begin
    // with C3.
    EXPECT_EQ(str_text(call_method(roots_[0], "strip", {roots_[1]})), "\xc3\xa8x\xc3\xa8");
    EXPECT_EQ(str_text(call_method(roots_[0], "lstrip", {roots_[1]})), "\xc3\xa8x\xc3\xa8\xc3\xa9");
    EXPECT_EQ(str_text(call_method(roots_[0], "rstrip", {roots_[1]})), "\xc3\xa9\xc3\xa8x\xc3\xa8");
    roots_[2] = str_obj("\xe2\x82\xac");
    // Nothing matches at either end, so the receiver itself comes back and not an equal copy.
    EXPECT_EQ(call_method(roots_[0], "strip", {roots_[2]}), roots_[0]);
    // Stripping everything yields the interned empty string, which can therefore be compared by
    // identity.
    EXPECT_EQ(call_method(roots_[2], "strip", {roots_[2]}), qn_obj_new_qstr(QN_QSTR_));
}

// Methods that answer with their receiver gave a bytearray back itself.
TEST_F(StrMethods, BytearrayResultsNeverAliasTheReceiver) {
    roots_[0] = bytearray_obj("abc");
    // The rows leave "abc" unchanged for different reasons: nothing to strip, old text absent, a
    // count of 0, old text longer than the receiver, a width below the length, letters already in
    // lower case. These are the cases where handing back the receiver would be tempting.
    struct {
        const char *method;
        std::vector<qn_obj_t> args;
    } calls[] = {
        {"strip", {}},
        {"lstrip", {bytes_obj("z")}},
        {"replace", {bytes_obj("z"), bytes_obj("y")}},
        {"replace", {bytes_obj("a"), bytes_obj("y"), i(0)}},
        {"replace", {bytes_obj("abcd"), bytes_obj("y")}},
        {"center", {i(2)}},
        {"lower", {}},
    };
    for (const auto &c : calls) {
        roots_[1] = qn_obj_new_list(c.args.size(), c.args.data());
        qn_obj_t result = call_method(roots_[0], c.method, roots_[1], QN_OBJ_NULL);
        EXPECT_TRUE(qn_obj_is_type(result, &qn_type_bytearray)) << c.method;
        EXPECT_NE(result, roots_[0]) << c.method;
        // A new object is not enough. If it shared the buffer, a write through one bytearray would
        // show up in the other.
        EXPECT_NE(((qn_obj_array_t *)result)->items, ((qn_obj_array_t *)roots_[0])->items) << c.method;
    }
    roots_[1] = call_method(roots_[0], "partition", {bytes_obj("z")});
    qn_obj_t *parts;
    qn_obj_get_array_fixed_n(roots_[1], 3, &parts);
    EXPECT_NE(parts[0], roots_[0]);
    // The two empty parts must be separate objects, since bytearrays are mutable and a change to
    // one must not reach the other.
    EXPECT_NE(parts[1], parts[2]);
    EXPECT_EQ(repr_of(roots_[1]), "(bytearray(b'abc'), bytearray(b''), bytearray(b''))");
    roots_[2] = bytearray_obj("b");
    roots_[1] = call_method(roots_[0], "partition", {roots_[2]});
    qn_obj_get_array_fixed_n(roots_[1], 3, &parts);
    // When the separator is found, the middle part must be a copy of it and not the caller's own
    // bytearray.
    EXPECT_NE(parts[1], roots_[2]);
    // Three None bounds make a full slice, which for a mutable receiver has to be a copy.
    EXPECT_NE(qn_obj_str_load_slice(roots_[0], qn_const_none, qn_const_none, qn_const_none), roots_[0]);
    // Immutable receivers are returned as they are.
    roots_[3] = bytes_obj("abc");
    EXPECT_EQ(call_method(roots_[3], "strip", {}), roots_[3]);
    // The width equals the length, so there is nothing to pad.
    EXPECT_EQ(call_method(roots_[3], "center", {i(3)}), roots_[3]);
}

// rsplit reserved maxsplit + 1 slots before searching.
TEST_F(StrMethods, RsplitSizesItsResultBySeparatorsFound) {
    roots_[0] = str_obj("a,b,c");
    roots_[1] = call_method(roots_[0], "rsplit", {str_obj(","), i(QN_SMALL_INT_MAX)});
    EXPECT_EQ(repr_of(roots_[1]), "['a', 'b', 'c']");
    // Three parts are stored. The bound of 8 allows some rounding up but rules out a reservation
    // that follows maxsplit.
    EXPECT_LE(((qn_obj_list_t *)roots_[1])->alloc, 8u);
    // The one split is made at the rightmost comma, so the first comma stays in the left part.
    EXPECT_EQ(repr_of(call_method(roots_[0], "rsplit", {str_obj(","), i(1)})), "['a,b', 'c']");
    EXPECT_EQ(repr_of(call_method(roots_[0], "rsplit", {str_obj(","), i(0)})), "['a,b,c']");
    // A negative maxsplit means no limit, while 0 above means no split at all.
    EXPECT_EQ(repr_of(call_method(roots_[0], "rsplit", {str_obj(","), i(-1)})), "['a', 'b', 'c']");
}

// Huge results are refused as allocation failures, not computed with a
// wrapped size.
TEST_F(StrMethods, OversizedResultsRaiseMemoryError) {
    roots_[0] = str_obj("ab");
    // With 65536 characters there are 65537 gaps, each taking another 65536 bytes. Together with
    // the original text that is 4295098368 bytes, which a 32-bit size would wrap to 131072.
    roots_[1] = qn_binary_op(QN_BINARY_OP_MULTIPLY, str_obj("x"), i(1 << 16));
    EXPECT_EQ(raised_type([&] { call_method(roots_[1], "replace", {str_obj(""), roots_[1]}); }), &qn_type_MemoryError);
    // This width does not wrap a 32-bit size; the request is simply larger than can be allocated.
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "center", {i(QN_SMALL_INT_MAX)}); }), &qn_type_MemoryError);
}

}  // namespace
