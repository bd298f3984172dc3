// Integers of any size, checked against tables computed by CPython and
// through the runtime's operators, so that the small-int fast paths and the
// long-int paths must agree.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "py/map.h"
#include "py/mpz.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "tests/unit/code_fixture.h"

namespace {

// Both operands are hexadecimal text, read with base 16. The expected text is in the form
// describe() gives, so one table can hold values, "q,r" pairs for divmod and failures such as
// "!ZeroDivisionError".
struct IntBinaryCase {
    qn_binary_op_t op;
    const char *lhs, *rhs, *expected;
};
// Only the sign of order is used: below zero means lhs < rhs, zero means equal, above zero means
// lhs > rhs.
struct IntCompareCase {
    const char *lhs, *rhs;
    int order;
};
// Integers are hexadecimal text. The word field is read only when fits_word is set, while
// truncated is checked for each value that runs, large ones included. Zero has to be spelled
// exactly "0", because the truth test compares the text itself.
struct IntValueCase {
    const char *value, *negated, *inverted, *absolute;
    qn_int_t hash;
    bool fits_word;
    qn_int_t word, truncated;
    uint32_t float_bits;
    unsigned bit_length;
};
// The value is hexadecimal and text is the same number in the given base, with lower-case letters.
// Since text is also parsed and its description compared with value, value must be spelled just as
// int_text() prints it, without leading zeros.
struct IntTextCase {
    const char *value;
    int base;
    const char *text;
};
// The length is given separately, so text may contain a NUL byte. A null expected means that
// parsing raises ValueError, and error_base is then the base named in the message. It can differ
// from the base passed in: "0x1g" with base 0 is reported as base 16, because the prefix has
// already settled the base.
struct IntParseCase {
    const char *text;
    size_t len;
    int base;
    const char *expected;
    int error_base;
};
// A null bytes_hex means that the value does not fit in length bytes and the call must raise
// OverflowError.
struct IntToBytesCase {
    const char *value;
    int length;
    bool big, is_signed;
    const char *bytes_hex;
};
// There must be an even number of hex digits, because the decoding loop steps by two and looks for
// the terminator only at even positions.
struct IntFromBytesCase {
    const char *bytes_hex;
    bool big;
    const char *value;
};
// Apart from value and text, the fields are handed to qn_print_qn_int as they stand, and text is
// the exact output, padding included.
struct IntFormatCase {
    const char *value;
    int base;
    char base_char;
    unsigned flags;
    char fill;
    int width, prec;
    const char *text;
};
// The float is given by its bit pattern, so no decimal conversion can change the input. The value
// is the truncated integer in hexadecimal.
struct IntFloatCase {
    uint32_t bits;
    const char *value;
};
// The operands are hexadecimal, and result is in the form describe() gives.
struct IntPow3Case {
    const char *base, *exponent, *modulus, *result;
};

#include "testdata/int_cases.inc"

// The generated tables run in full, except where every allocation
// collects the heap: there every 32nd case runs.  KORVANE_TEST_STRIDE=n
// runs every n-th case instead.
size_t case_stride() {
    const char *s = getenv("KORVANE_TEST_STRIDE");
    // A set variable overrides the stress default. With "8" the cases 0, 8, 16 and so on run; text
    // that atoi cannot read counts as 0.
    int n = s != nullptr ? atoi(s) : gc_stress_enabled ? 32 : 1;
    // Zero and negative numbers become 1. A stride of 0 would keep the table loops on their first
    // case for ever, and a negative one would turn into a huge size_t.
    return n > 1 ? (size_t)n : 1;
}

// Formats an int without prefix or digit separators. Base 16 is the default because the tables and
// most expectations in these tests are written in hexadecimal.
std::string int_text(qn_obj_t o, int base = 16, char base_char = 'a') {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t size = sizeof(stack_buf), len;
    // The formatter takes buf and size by address and may put a buffer of its own there when 16
    // bytes are too few. The digits start at the returned s, which need not equal buf.
    char *s = qn_obj_int_formatted(&buf, &size, &len, o, base, nullptr, base_char, 0);
    std::string text(s, len);
    // A changed buf means the digits were written to an allocated buffer, which this function then
    // has to free. The text was copied out just before, since s may point into that buffer.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return text;
}

// A long int whose value a small int could hold breaks the normal form of
// operation results.
bool is_denormal(qn_obj_t o) {
    qn_int_t v;
    // The order of the tests matters: the cast is valid only for a long int, and v is set only
    // when the value fits a machine word. A long 5 is denormal. A long 2^30 is not, because small
    // ints end at 2^30 - 1.
    return qn_obj_is_long_int(o) && mpz_as_int_checked(&((qn_obj_int_t *)o)->mpz, &v) && qn_small_int_fits(v);
}

// The leading "!" cannot begin an int's digits, so an expected string tells a raised exception
// from a result without a separate flag.
std::string exception_name(qn_obj_t exc) {
    return std::string("!") + qstr_str(qn_obj_get_type(exc)->name);
}

// An operation's outcome as text: hex digits of an int (marked when not in
// normal form, unless only the value counts), "q,r" for a pair, True/False,
// or "!" and the exception name.
std::string describe(qn_obj_t o, bool value_only = false) {
    if (qn_obj_is_bool(o)) {
        // There is one object for each bool, so comparing with qn_const_true settles which it is.
        return o == qn_const_true ? "True" : "False";
    }
    if (qn_obj_is_type(o, &qn_type_tuple)) {
        qn_obj_tuple_t *t = (qn_obj_tuple_t *)o;
        std::string text;
        for (size_t i = 0; i < t->len; ++i) {
            // Each item is described by the same rules, so a denormal quotient or remainder is
            // marked on its own. divmod(-7, 2) reads "-4,1", without parentheses.
            text += (i ? "," : "") + describe(t->items[i], value_only);
        }
        return text;
    }
    if (qn_obj_is_int(o)) {
        // A long int holding 5 reads "5 (long)" and so fails against an expected "5". With
        // value_only set it reads "5" and passes.
        return int_text(o) + (!value_only && is_denormal(o) ? " (long)" : "");
    }
    // A result of an unexpected type becomes its type name in angle brackets, so the mismatch
    // shows up in the failed assertion.
    return std::string("<") + qn_obj_get_type_str(o) + ">";
}

std::string bytes_hex(qn_obj_t o) {
    size_t len;
    const uint8_t *data = (const uint8_t *)qn_obj_str_get_data(o, &len);
    std::string text;
    // Two hex digits and the terminator.
    char two[3];
    for (size_t i = 0; i < len; ++i) {
        // The data is read as uint8_t so that a byte of 0xff prints as "ff". A signed char would
        // be widened to a negative int and give more than two digits.
        snprintf(two, sizeof(two), "%02x", data[i]);
        text += two;
    }
    return text;
}

// Changes ASCII letters only, which lie 32 above their capitals; digits and a minus sign pass
// through. It turns a table's lower-case text into what base_char 'A' should print.
std::string upper(std::string s) {
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') {
            c = (char)(c - 32);
        }
    }
    return s;
}

// Finds a method in the int type's own dictionary, without an instance. A missing name gives
// QN_OBJ_NULL, which callers should check before calling the result.
qn_obj_t int_method(qstr name) {
    qn_map_t *map = (qn_map_t *)&qn_int_locals_dict.map;
    qn_map_elem_t *elem = qn_map_lookup(map, qn_obj_new_qstr(name), QN_MAP_LOOKUP);
    if (elem == nullptr) {
        return QN_OBJ_NULL;
    }
    // Class methods are called here with the receiver passed explicitly.
    if (qn_obj_is_type(elem->value, &qn_type_classmethod)) {
        // The wrapper is removed, so the caller supplies the type as the first argument, as the
        // from_bytes calls below do.
        return ((qn_obj_static_class_method_t *)elem->value)->fun;
    }
    return elem->value;
}

// Calls the type's constructor slot directly with positional arguments and no keywords, as
// int(...) would. It catches nothing itself, so calls that may raise have to run inside outcome()
// or message_of().
qn_obj_t call_int_type(size_t n_args, const qn_obj_t *args) {
    return QN_OBJ_TYPE_GET_SLOT(&qn_type_int, make_new)(&qn_type_int, n_args, 0, args);
}

// Tests keep objects in roots_ while they still need them, since any allocation may collect the
// heap. By convention operands sit in the lowest slots and results just after them. Slot 15 is
// overwritten by message_of(), so nothing that must outlive such a call belongs there.
class IntTest : public VmTest {
protected:
    // Reads signed hexadecimal text such as "-40000000". The result is small or long according to
    // its value, which is why tests that want the long form pass it on to widened().
    static qn_obj_t hex(const char *text) {
        return qn_parse_num_integer(text, strlen(text), 16, nullptr);
    }

    // The same value as a long int, so that the long-int paths see it.
    static qn_obj_t widened(qn_obj_t o) {
        // A value that is already long is returned as the same object, so for large operands the
        // widened round simply repeats the first one.
        return qn_obj_is_small_int(o) ? qn_obj_int_from_small_as_long(qn_obj_small_int_value(o)) : o;
    }

    // Runs fn, keeping its result in roots_[slot], and describes it.
    template <typename Fn>
    std::string outcome(size_t slot, Fn fn, bool value_only = false) {
        // The slot is cleared first, so after a raise it holds null and not the result of an
        // earlier case.
        roots_[slot] = QN_OBJ_NULL;
        qn_obj_t exc = catch_raise([&] { roots_[slot] = fn(); });
        return exc != QN_OBJ_NULL ? exception_name(exc) : describe(roots_[slot], value_only);
    }

    // Gives "!Name message" for whatever fn raises, and a fixed text when it raises nothing, so a
    // missing exception fails the comparison too. An exception without a message leaves a trailing
    // space, as in "!ValueError ".
    template <typename Fn>
    std::string message_of(Fn fn) {
        qn_obj_t exc = catch_raise(fn);
        if (exc == QN_OBJ_NULL) {
            return "(nothing raised)";
        }
        // The exception is stored before it is printed, because printing runs more runtime code,
        // which may allocate.
        roots_[15] = exc;
        return exception_name(exc) + " " + print_to_string(exc, PRINT_STR);
    }
};

// Each case runs with the operands as parsed and again with both forced to long ints. Both rounds
// are held to the same expected text, so long operands whose result is small must still give a
// small int: a long 2 plus a long 3 has to read "5", not "5 (long)".
TEST_F(IntTest, BinaryOperationsMatchCPython) {
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntBinaryCases); i += stride) {
        const IntBinaryCase &c = kIntBinaryCases[i];
        for (int widen = 0; widen < 2; ++widen) {
            roots_[0] = hex(c.lhs);
            roots_[1] = hex(c.rhs);
            if (widen) {
                roots_[0] = widened(roots_[0]);
                roots_[1] = widened(roots_[1]);
            }
            std::string got = outcome(2, [&] { return qn_binary_op(c.op, roots_[0], roots_[1]); });
            ASSERT_EQ(got, c.expected) << qn_binary_op_method_name(c.op) << " " << c.lhs << " " << c.rhs
                                       << (widen ? " (long operands)" : "");
        }
    }
}

// The same table through compiled code: the interpreter loop has fast
// paths of its own for small operands (and for their in-place forms), which
// must give what the runtime gives.
class IntCompiledTest : public CodeRunTest {
protected:
    // Pairs an operator with the Python expression that uses it on the parameters a and b.
    struct op_form_t {
        qn_binary_op_t op;
        const char *expression;
    };

    // One function per operator and form, each taking the operands as
    // locals so that no constant folding takes part.
    void SetUp() override {
        CodeRunTest::SetUp();
        std::string source;
        for (size_t i = 0; i < QN_ARRAY_SIZE(forms); ++i) {
            const char *e = forms[i].expression;
            // The index into forms becomes the function's name, and function_for() rebuilds that
            // name from the same index. Here f0 is "a + b" and f1 is "a += b".
            source += "def f" + std::to_string(i) + "(a, b):\n";
            // An equals sign marks the in-place forms, since no plain expression in the list
            // contains one. An assignment is a statement and has no value to return, so "a += b"
            // gets a line of its own, followed by "return a".
            source += strchr(e, '=') != nullptr ? std::string("    ") + e + "\n    return a\n"
                                                : std::string("    return ") + e + "\n";
        }
        qn_obj_t exc = catch_raise([&] {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("ops"), source.data(), source.size(), 0);
            // The main dictionary serves as both globals and locals, so the def statements leave
            // their functions where function_for() looks them up.
            qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        });
        ASSERT_EQ(exc, QN_OBJ_NULL) << source;
    }

    // Finds the compiled function for an operator, or QN_OBJ_NULL when the operator has no entry
    // in forms. The lookup result is dereferenced unchecked, which relies on SetUp having defined
    // a function for each entry.
    static qn_obj_t function_for(qn_binary_op_t op) {
        for (size_t i = 0; i < QN_ARRAY_SIZE(forms); ++i) {
            if (forms[i].op == op) {
                std::string name = "f" + std::to_string(i);
                return qn_map_lookup(&QN_STATE_VM(dict_main).map, QN_OBJ_NEW_QSTR(qstr_from_str(name.c_str())),
                                     QN_MAP_LOOKUP)->value;
            }
        }
        return QN_OBJ_NULL;
    }

    // Each operator used in the binary case table needs an entry here, and so does the in-place
    // form where there is one; otherwise the test stops at its null check. The order is free,
    // because SetUp and function_for() both work from the position in this array. divmod has no
    // in-place form.
    static constexpr op_form_t forms[] = {
        {QN_BINARY_OP_ADD, "a + b"},           {QN_BINARY_OP_INPLACE_ADD, "a += b"},
        {QN_BINARY_OP_SUBTRACT, "a - b"},      {QN_BINARY_OP_INPLACE_SUBTRACT, "a -= b"},
        {QN_BINARY_OP_MULTIPLY, "a * b"},      {QN_BINARY_OP_INPLACE_MULTIPLY, "a *= b"},
        {QN_BINARY_OP_FLOOR_DIVIDE, "a // b"}, {QN_BINARY_OP_INPLACE_FLOOR_DIVIDE, "a //= b"},
        {QN_BINARY_OP_MODULO, "a % b"},        {QN_BINARY_OP_INPLACE_MODULO, "a %= b"},
        {QN_BINARY_OP_POWER, "a ** b"},        {QN_BINARY_OP_INPLACE_POWER, "a **= b"},
        {QN_BINARY_OP_LSHIFT, "a << b"},       {QN_BINARY_OP_INPLACE_LSHIFT, "a <<= b"},
        {QN_BINARY_OP_RSHIFT, "a >> b"},       {QN_BINARY_OP_INPLACE_RSHIFT, "a >>= b"},
        {QN_BINARY_OP_AND, "a & b"},           {QN_BINARY_OP_INPLACE_AND, "a &= b"},
        {QN_BINARY_OP_OR, "a | b"},            {QN_BINARY_OP_INPLACE_OR, "a |= b"},
        {QN_BINARY_OP_XOR, "a ^ b"},           {QN_BINARY_OP_INPLACE_XOR, "a ^= b"},
        {QN_BINARY_OP_DIVMOD, "divmod(a, b)"},
    };
};

TEST_F(IntCompiledTest, CompiledOperationsMatchCPython) {
    size_t stride = case_stride();
    // Counts the cases that ran with two small operands. Multiplying by the stride at the end
    // estimates the count for the whole table: with a stride of 32, four such cases count as 128
    // and pass the limit of 100.
    size_t small_cases = 0;
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntBinaryCases); i += stride) {
        const IntBinaryCase &c = kIntBinaryCases[i];
        roots_[0] = qn_parse_num_integer(c.lhs, strlen(c.lhs), 16, nullptr);
        roots_[1] = qn_parse_num_integer(c.rhs, strlen(c.rhs), 16, nullptr);
        small_cases += qn_obj_is_small_int(roots_[0]) && qn_obj_is_small_int(roots_[1]);
        // Either the plain or the in-place form is in the table: run both.
        qn_binary_op_t plain = c.op >= QN_BINARY_OP_INPLACE_OR && c.op <= QN_BINARY_OP_INPLACE_POWER
                                   ? (qn_binary_op_t)(c.op + 13)
                                   : c.op;
        // Outside the range from OR to POWER, subtracting 13 would give an unrelated operator, so
        // the second round of the loop is skipped.
        bool has_in_place = plain >= QN_BINARY_OP_OR && plain <= QN_BINARY_OP_POWER;
        for (qn_binary_op_t op : {plain, (qn_binary_op_t)(plain - 13)}) {
            if (op != plain && !has_in_place) {
                continue;
            }
            roots_[2] = function_for(op);
            ASSERT_NE(roots_[2], QN_OBJ_NULL) << qn_binary_op_method_name(plain);
            roots_[3] = QN_OBJ_NULL;
            // The operands arrive as call arguments, so the compiled code sees locals of unknown
            // value and has to choose its path at run time.
            qn_obj_t exc = catch_raise([&] { roots_[3] = qn_call_function_2(roots_[2], roots_[0], roots_[1]); });
            std::string got = exc != QN_OBJ_NULL ? exception_name(exc) : describe(roots_[3]);
            ASSERT_EQ(got, c.expected) << qn_binary_op_method_name(plain) << (op == plain ? "" : " in place") << " "
                                       << c.lhs << " " << c.rhs;
        }
    }
    // The table reaches the fast paths often enough to mean something.
    EXPECT_GT(small_cases * stride, 100u);
}

TEST_F(IntTest, ComparisonsMatchCPython) {
    // Each row gives an operator's answer when the left side is below, equal to or above the right
    // side. A single order per case is thus enough to check all six operators.
    const struct {
        qn_binary_op_t op;
        bool below, equal, above;
    } ops[] = {
        {QN_BINARY_OP_LESS, true, false, false},       {QN_BINARY_OP_LESS_EQUAL, true, true, false},
        {QN_BINARY_OP_MORE, false, false, true},       {QN_BINARY_OP_MORE_EQUAL, false, true, true},
        {QN_BINARY_OP_EQUAL, false, true, false},      {QN_BINARY_OP_NOT_EQUAL, true, false, true},
    };
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntCompareCases); i += stride) {
        const IntCompareCase &c = kIntCompareCases[i];
        // The two bits widen the sides independently: bit 0 the left, bit 1 the right. This covers
        // small with long and long with small as well as the matching pairs.
        for (int widen = 0; widen < 4; ++widen) {
            roots_[0] = hex(c.lhs);
            roots_[1] = hex(c.rhs);
            if (widen & 1) {
                roots_[0] = widened(roots_[0]);
            }
            if (widen & 2) {
                roots_[1] = widened(roots_[1]);
            }
            for (const auto &o : ops) {
                bool expected = c.order < 0 ? o.below : c.order == 0 ? o.equal : o.above;
                // Results are compared as objects, so an operator has to return the bool constant
                // itself and not an int of the same value.
                EXPECT_EQ(qn_binary_op(o.op, roots_[0], roots_[1]), qn_obj_new_bool(expected))
                    << qn_binary_op_method_name(o.op) << " " << c.lhs << " " << c.rhs << " widen " << widen;
            }
            // The runtime's own equality function is checked beside the operator, since C++ code
            // calls it directly.
            EXPECT_EQ(qn_obj_equal(roots_[0], roots_[1]), c.order == 0) << c.lhs << " " << c.rhs;
        }
    }
}

TEST_F(IntTest, UnaryOperationsAndWordConversionsMatchCPython) {
    qn_obj_t bit_length = int_method(QN_QSTR_bit_length);
    ASSERT_NE(bit_length, QN_OBJ_NULL);
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntValueCases); i += stride) {
        const IntValueCase &c = kIntValueCases[i];
        for (int widen = 0; widen < 2; ++widen) {
            roots_[0] = hex(c.value);
            if (widen) {
                roots_[0] = widened(roots_[0]);
            }
            // The copy in x stays usable because roots_[0] holds the object for the whole round.
            // Slot 1 takes the results, so they do not displace it.
            qn_obj_t x = roots_[0];
            std::string what = std::string(c.value) + (widen ? " (long)" : "");
            // Unary results may be long ints holding small values.
            EXPECT_EQ(outcome(1, [&] { return qn_unary_op(QN_UNARY_OP_NEGATIVE, x); }, true), c.negated) << what;
            EXPECT_EQ(outcome(1, [&] { return qn_unary_op(QN_UNARY_OP_INVERT, x); }, true), c.inverted) << what;
            EXPECT_EQ(outcome(1, [&] { return qn_unary_op(QN_UNARY_OP_ABS, x); }, true), c.absolute) << what;
            // Unary plus must return the operand itself, so a widened value stays long.
            EXPECT_EQ(qn_unary_op(QN_UNARY_OP_POSITIVE, x), x) << what;
            EXPECT_EQ(qn_obj_is_true(x), strcmp(c.value, "0") != 0) << what;
            // The widened round expects the same hash, so a value hashes alike in small and long
            // form.
            EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, x), qn_obj_new_small_int(c.hash)) << what;
            EXPECT_EQ(qn_obj_small_int_value(qn_call_function_1(bit_length, x)), (qn_int_t)c.bit_length) << what;
            // Truncation has to give an answer even for values beyond a machine word, where the
            // checked conversion below raises instead.
            EXPECT_EQ(qn_obj_int_get_truncated(x), c.truncated) << what;
            // Comparing bit patterns demands the exact rounding, and would also tell 0.0 from
            // -0.0, which compare equal as floats.
            EXPECT_EQ(qn_float_bits(qn_obj_int_as_float(x)), c.float_bits) << what;
            qn_int_t word = 0;
            // The call either fills word or raises. When it raises, word keeps its initial 0 and
            // is not examined.
            qn_obj_t exc = catch_raise([&] { word = qn_obj_int_get_checked(x); });
            if (c.fits_word) {
                EXPECT_EQ(exc, QN_OBJ_NULL) << what;
                EXPECT_EQ(word, c.word) << what;
            } else {
                ASSERT_NE(exc, QN_OBJ_NULL) << what;
                EXPECT_EQ(exception_name(exc), "!OverflowError") << what;
            }
        }
    }
}

TEST_F(IntTest, TextInEveryBaseMatchesCPythonBothWays) {
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntTextCases); i += stride) {
        const IntTextCase &c = kIntTextCases[i];
        for (int widen = 0; widen < 2; ++widen) {
            roots_[0] = hex(c.value);
            if (widen) {
                roots_[0] = widened(roots_[0]);
            }
            EXPECT_EQ(int_text(roots_[0], c.base), c.text) << c.value << " base " << c.base;
            // With base_char 'A' only the letter digits change. In bases up to 10 there are none,
            // so both calls must give the same text.
            EXPECT_EQ(int_text(roots_[0], c.base, 'A'), upper(c.text)) << c.value << " base " << c.base;
        }
        // The way back goes through outcome() in its strict form, so parsing must give the right
        // value and also a small int where one fits.
        std::string back = outcome(1, [&] { return qn_parse_num_integer(c.text, strlen(c.text), c.base, nullptr); });
        EXPECT_EQ(back, c.value) << c.text << " base " << c.base;
    }
}

TEST_F(IntTest, ParsingTextMatchesCPython) {
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntParseCases); i += stride) {
        const IntParseCase &c = kIntParseCases[i];
        // The label is built with the explicit length, so text after a NUL byte still appears in a
        // failure message.
        std::string what = std::string(c.text, c.len) + " base " + std::to_string(c.base);
        if (c.expected != nullptr) {
            EXPECT_EQ(outcome(1, [&] { return qn_parse_num_integer(c.text, c.len, c.base, nullptr); }), c.expected)
                << what;
        } else {
            EXPECT_EQ(message_of([&] { qn_parse_num_integer(c.text, c.len, c.base, nullptr); }),
                      "!ValueError invalid syntax for integer with base " + std::to_string(c.error_base))
                << what;
        }
        // int(text, base) reads str and bytes alike.
        roots_[2] = qn_obj_new_str(c.text, c.len);
        roots_[3] = qn_obj_new_bytes((const uint8_t *)c.text, c.len);
        // Slot 2 holds the str and slot 3 the bytes object made from the same characters. Both
        // must give what the direct parse gave.
        for (size_t arg = 2; arg <= 3; ++arg) {
            qn_obj_t args[2] = {roots_[arg], qn_obj_new_small_int(c.base)};
            std::string got = outcome(1, [&] { return call_int_type(2, args); });
            // Only the exception's name is compared here; the message was already checked on the
            // direct parse above.
            EXPECT_EQ(got, c.expected != nullptr ? c.expected : "!ValueError") << what;
        }
    }
}

TEST_F(IntTest, ToBytesMatchesCPython) {
    qn_obj_t big = qn_obj_new_qstr(QN_QSTR_big), little = qn_obj_new_qstr(QN_QSTR_little);
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntToBytesCases); i += stride) {
        const IntToBytesCase &c = kIntToBytesCases[i];
        for (int widen = 0; widen < 2; ++widen) {
            roots_[0] = hex(c.value);
            if (widen) {
                roots_[0] = widened(roots_[0]);
            }
            // The method call takes one flat array: qn_load_method fills the first two entries
            // with the method and its receiver, then come two positional arguments, then the
            // keyword name and its value. The counts 2 and 1 in the call must match this layout.
            qn_obj_t dest[6];
            qn_load_method(roots_[0], QN_QSTR_to_bytes, dest);
            dest[2] = qn_obj_new_small_int(c.length);
            dest[3] = c.big ? big : little;
            dest[4] = qn_obj_new_qstr(QN_QSTR_signed);
            dest[5] = qn_obj_new_bool(c.is_signed);
            qn_obj_t exc = catch_raise([&] { roots_[1] = qn_call_method_n_kw(2, 1, dest); });
            std::string what = std::string(c.value) + " length " + std::to_string(c.length) + (c.big ? " big" : " little") +
                               (c.is_signed ? " signed" : "") + (widen ? " (long)" : "");
            // The error names the length asked for, so it is the same text whichever value failed
            // to fit. On this path roots_[1] may still hold an earlier result and is not looked
            // at.
            if (c.bytes_hex == nullptr) {
                ASSERT_NE(exc, QN_OBJ_NULL) << what;
                EXPECT_EQ(exception_name(exc) + " " + print_to_string(exc, PRINT_STR),
                          "!OverflowError value must fit in " + std::to_string(c.length) + " byte(s)")
                    << what;
            } else {
                ASSERT_EQ(exc, QN_OBJ_NULL) << what << " raised " << exception_name(exc);
                ASSERT_TRUE(qn_obj_is_type(roots_[1], &qn_type_bytes)) << what;
                EXPECT_EQ(bytes_hex(roots_[1]), c.bytes_hex) << what;
            }
        }
    }
}

TEST_F(IntTest, FromBytesMatchesCPython) {
    qn_obj_t from_bytes = int_method(QN_QSTR_from_bytes);
    ASSERT_NE(from_bytes, QN_OBJ_NULL);
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntFromBytesCases); i += stride) {
        const IntFromBytesCase &c = kIntFromBytesCases[i];
        std::string raw;
        for (size_t k = 0; c.bytes_hex[k] != '\0'; k += 2) {
            // Takes two hex digits at a time, so "ff" becomes 255 and is stored as the byte with
            // those bits.
            raw += (char)strtol(std::string(c.bytes_hex + k, 2).c_str(), nullptr, 16);
        }
        roots_[0] = qn_obj_new_bytes((const uint8_t *)raw.data(), raw.size());
        // The class method was unwrapped by int_method(), so the int type is passed explicitly as
        // its first argument.
        qn_obj_t args[3] = {(qn_obj_t)&qn_type_int, roots_[0], qn_obj_new_qstr(c.big ? QN_QSTR_big : QN_QSTR_little)};
        // A long int may hold a small value here, so only the value counts.
        roots_[1] = qn_call_function_n_kw(from_bytes, 3, 0, args);
        EXPECT_EQ(int_text(roots_[1]), c.value) << c.bytes_hex << (c.big ? " big" : " little");
    }
    // The byte order defaults to big.
    qn_obj_t two[2] = {(qn_obj_t)&qn_type_int, qn_obj_new_bytes((const uint8_t *)"\x01\x00", 2)};
    // Read as little-endian the two bytes would give 1, so 256 shows the default. The comparison
    // is between objects, so the result must also be a small int.
    EXPECT_EQ(qn_call_function_n_kw(from_bytes, 2, 0, two), qn_obj_new_small_int(256));
}

TEST_F(IntTest, PrintedWithFlagsWidthAndPrecisionAsCPython) {
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntFormatCases); i += stride) {
        const IntFormatCase &c = kIntFormatCases[i];
        for (int widen = 0; widen < 2; ++widen) {
            roots_[0] = hex(c.value);
            if (widen) {
                roots_[0] = widened(roots_[0]);
            }
            // A new printer for each round keeps the text of one case out of the next.
            StringPrinter p;
            int n = qn_print_qn_int(&p.print, roots_[0], c.base, c.base_char, c.flags, c.fill, c.width, c.prec);
            EXPECT_EQ(p.text, c.text) << c.value << " base " << c.base << " flags " << std::hex << c.flags << std::dec
                                      << " fill '" << c.fill << "' width " << c.width << " prec " << c.prec;
            // The return value must count all characters written, with sign, prefix and padding,
            // since callers use it to line up further output.
            EXPECT_EQ(n, (int)p.text.size()) << c.text;
        }
    }
}

// Bools print as 0 and 1 and floats as their truncated value; the long int
// made for a float is held by nothing but the printer.
TEST_F(IntTest, PrintingConvertsBoolsAndFloats) {
    // -2.5 gives -2 and not the floor, -3. The expected text for 1e20f is the value of the boxed
    // float, which is slightly above the literal.
    const struct {
        qn_obj_t x;
        int base;
        const char *text;
    } cases[] = {
        {qn_const_true, 10, "1"},
        {qn_const_false, 2, "0"},
        {qn_obj_new_float(-2.5f), 10, "-2"},
        {qn_obj_new_float(1e20f), 10, "100000028392366800896"},
        {qn_obj_new_float(-1e20f), 16, "-56bc7780000000000"},
    };
    for (const auto &c : cases) {
        StringPrinter p;
        // Flags 0, width 0 and precision -1 ask for the bare digits with no padding, so the text
        // shows the conversion alone.
        qn_print_qn_int(&p.print, c.x, c.base, 'a', 0, ' ', 0, -1);
        EXPECT_EQ(p.text, c.text);
    }
    EXPECT_EQ(message_of([] {
                  StringPrinter p;
                  qn_print_qn_int(&p.print, qn_const_none, 10, 'a', 0, ' ', 0, -1);
              }),
              "!TypeError can't convert NoneType to int");
}

TEST_F(IntTest, FloatsTruncateTowardZeroAsCPython) {
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntFloatCases); i += stride) {
        const IntFloatCase &c = kIntFloatCases[i];
        // The result is described in strict form, so a float whose truncated value is in the small
        // range must give a small int.
        std::string got = outcome(0, [&] { return qn_obj_new_int_from_float(qn_float_from_bits(c.bits)); });
        EXPECT_EQ(got, c.value) << std::hex << c.bits;
    }
}

TEST_F(IntTest, PowerWithModulusMatchesCPython) {
    size_t stride = case_stride();
    for (size_t i = 0; i < QN_ARRAY_SIZE(kIntPow3Cases); i += stride) {
        const IntPow3Case &c = kIntPow3Cases[i];
        roots_[0] = hex(c.base);
        roots_[1] = hex(c.exponent);
        roots_[2] = hex(c.modulus);
        // All three operands stay in their slots during the call, because the calculation makes
        // intermediate numbers. The result must come back in normal form.
        EXPECT_EQ(outcome(3, [&] { return qn_obj_int_pow3(roots_[0], roots_[1], roots_[2]); }), c.result)
            << "pow(" << c.base << ", " << c.exponent << ", " << c.modulus << ")";
    }
}

// Normal form at the small-int boundary: results in [2^30, 2^31) must stay
// long ints, never wrap into negative small ints, and long results that fit
// the small range come back small.
TEST_F(IntTest, ResultsAtTheSmallIntBoundaryHaveTheirNormalForm) {
    // The small range runs from -2^30 to 2^30 - 1, so -40000000 is small while 40000000 is long.
    // The right operands are hexadecimal too: a shift or power of "1e" is 30. Subtracting 3ffffffb
    // from 7fffffff gives 40000004, which fits a 32-bit word but not a small int.
    const struct {
        qn_binary_op_t op;
        const char *lhs, *rhs;
        const char *expected;
        bool is_small;
    } cases[] = {
        {QN_BINARY_OP_POWER, "2", "1e", "40000000", false},
        {QN_BINARY_OP_SUBTRACT, "40000000", "1", "3fffffff", true},
        {QN_BINARY_OP_LSHIFT, "1", "1e", "40000000", false},
        {QN_BINARY_OP_LSHIFT, "-1", "1e", "-40000000", true},
        {QN_BINARY_OP_MULTIPLY, "8000", "8000", "40000000", false},
        {QN_BINARY_OP_MULTIPLY, "-8000", "8000", "-40000000", true},
        {QN_BINARY_OP_ADD, "3fffffff", "1", "40000000", false},
        {QN_BINARY_OP_SUBTRACT, "-40000000", "1", "-40000001", false},
        {QN_BINARY_OP_SUBTRACT, "7fffffff", "3ffffffb", "40000004", false},
        {QN_BINARY_OP_SUBTRACT, "c0000000", "80000000", "40000000", false},
        {QN_BINARY_OP_ADD, "7ffffffe", "1", "7fffffff", false},
        {QN_BINARY_OP_FLOOR_DIVIDE, "ffffffff", "2", "7fffffff", false},
        {QN_BINARY_OP_FLOOR_DIVIDE, "ffffffff", "4", "3fffffff", true},
        {QN_BINARY_OP_MODULO, "1ffffffff", "80000000", "7fffffff", false},
        {QN_BINARY_OP_AND, "1c0000000", "ffffffff", "c0000000", false},
        {QN_BINARY_OP_XOR, "-1", "-40000000", "3fffffff", true},
        {QN_BINARY_OP_RSHIFT, "100000000", "2", "40000000", false},
        {QN_BINARY_OP_RSHIFT, "-100000000", "2", "-40000000", true},
        {QN_BINARY_OP_OR, "40000000", "0", "40000000", false},
    };
    for (const auto &c : cases) {
        for (int widen = 0; widen < 2; ++widen) {
            roots_[0] = hex(c.lhs);
            roots_[1] = hex(c.rhs);
            if (widen) {
                roots_[0] = widened(roots_[0]);
                roots_[1] = widened(roots_[1]);
            }
            // Called without catching, since none of these cases should raise.
            roots_[2] = qn_binary_op(c.op, roots_[0], roots_[1]);
            EXPECT_EQ(int_text(roots_[2]), c.expected) << c.lhs << " " << qn_binary_op_method_name(c.op) << " " << c.rhs;
            // int_text() prints both forms alike, so the form needs this check of its own.
            EXPECT_EQ(qn_obj_is_small_int(roots_[2]), c.is_small) << c.lhs << " " << qn_binary_op_method_name(c.op);
        }
    }
    // Values from 64-bit numbers are always long ints, yet equal and hash
    // equal to small ones.
    roots_[0] = qn_obj_new_int_from_ll(5);
    roots_[1] = qn_obj_new_int_from_ull(5);
    // Equality is tried both ways round because the left operand decides which code handles it.
    // Equal hashes are needed as well: otherwise a dictionary key stored in one form could not be
    // found with the other.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(qn_obj_is_long_int(roots_[i]));
        EXPECT_TRUE(qn_obj_equal(roots_[i], qn_obj_new_small_int(5)));
        EXPECT_TRUE(qn_obj_equal(qn_obj_new_small_int(5), roots_[i]));
        EXPECT_EQ(qn_obj_hash(roots_[i]), qn_obj_new_small_int(5));
    }
}

TEST_F(IntTest, NegatingTheSmallestSmallIntGivesALongInt) {
    // This is -2^30. Its negation, 2^30, is one past the largest small int, so a fast path that
    // merely flips the sign would overflow the small form.
    qn_obj_t min = qn_obj_new_small_int(QN_SMALL_INT_MIN);
    for (qn_unary_op_t op : {QN_UNARY_OP_NEGATIVE, QN_UNARY_OP_ABS}) {
        roots_[0] = qn_unary_op(op, min);
        EXPECT_TRUE(qn_obj_is_long_int(roots_[0]));
        EXPECT_EQ(int_text(roots_[0]), "40000000");
        // The int type's own slot agrees with the runtime's fast path.
        roots_[1] = QN_OBJ_TYPE_GET_SLOT(&qn_type_int, unary_op)(op, min);
        EXPECT_TRUE(qn_obj_is_long_int(roots_[1]));
        EXPECT_TRUE(qn_obj_equal(roots_[0], roots_[1]));
    }
    // And back: negating the long 2^30 gives the small -2^30.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_NEGATIVE, roots_[0]), min);
}

TEST_F(IntTest, ZeroExponentGivesOneForEveryBase) {
    roots_[0] = qn_obj_int_from_small_as_long(0);
    roots_[1] = qn_obj_int_from_small_as_long(7);
    roots_[2] = hex("-123456789abcdef0123456789");
    // The exponent 0 is tried as a small and as a long int, since either form may take a path of
    // its own.
    const qn_obj_t zeros[] = {qn_obj_new_small_int(0), roots_[0]};
    for (size_t b = 0; b < 3; ++b) {
        for (qn_obj_t zero : zeros) {
            // The inner bases are the long 0, the long 7, a large negative number and the small 0,
            // so 0 ** 0 is covered in both forms. The result is compared as an object and must be
            // the small 1.
            for (qn_obj_t base : {roots_[b], qn_obj_new_small_int(0)}) {
                EXPECT_EQ(qn_binary_op(QN_BINARY_OP_POWER, base, zero), qn_obj_new_small_int(1)) << b;
            }
        }
    }
    // A zero base with a positive exponent stays 0.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_POWER, roots_[0], qn_obj_new_small_int(5)), qn_obj_new_small_int(0));
}

// The divisor's digits are normalised for long division in scratch space,
// never in the caller's number.
TEST_F(IntTest, LongDivisionLeavesItsOperandsUnchanged) {
    const char *divisors[] = {"100000001", "1ffffffffffff", "3", "12345678901234567890abc", "ffffffffffffffff"};
    roots_[0] = hex("123456789abcdef0123456789abcdef0123456789abcdef");
    for (const char *d : divisors) {
        roots_[1] = hex(d);
        // Widening matters for "3", which would otherwise be a small int without an mpz to
        // inspect.
        roots_[1] = widened(roots_[1]);
        // These pointers reach into the two heap objects and stay usable because roots_[0] and
        // roots_[1] hold them through all three operations.
        const mpz_t *den = &((qn_obj_int_t *)roots_[1])->mpz;
        const mpz_t *num = &((qn_obj_int_t *)roots_[0])->mpz;
        // Copies the raw digits as bytes before any division. Comparing them afterwards shows a
        // change that was shifted in and not undone, even where the result itself is right.
        std::string den_digits((const char *)den->dig, den->len * sizeof(mpz_dig_t));
        std::string num_digits((const char *)num->dig, num->len * sizeof(mpz_dig_t));
        for (qn_binary_op_t op : {QN_BINARY_OP_FLOOR_DIVIDE, QN_BINARY_OP_MODULO, QN_BINARY_OP_DIVMOD}) {
            roots_[2] = qn_binary_op(op, roots_[0], roots_[1]);
            EXPECT_EQ(std::string((const char *)den->dig, den->len * sizeof(mpz_dig_t)), den_digits) << d;
            EXPECT_EQ(std::string((const char *)num->dig, num->len * sizeof(mpz_dig_t)), num_digits) << d;
            // The digit bytes do not include the sign, so the divisor is also compared as text.
            EXPECT_EQ(int_text(roots_[1]), d);
        }
        // Dividing a number by itself.
        EXPECT_EQ(describe(qn_binary_op(QN_BINARY_OP_DIVMOD, roots_[1], roots_[1])), "1,0") << d;
    }
}

TEST_F(IntTest, UnsignedToBytesRefusesNegativeValues) {
    const struct {
        const char *value;
        int length;
    } cases[] = {{"-1", 4}, {"-1", 8}, {"-1", 1}, {"-1", 0}, {"-40000000", 4}, {"-10000000000", 16}};
    for (const auto &c : cases) {
        roots_[0] = hex(c.value);
        qn_obj_t dest[4];
        qn_load_method(roots_[0], QN_QSTR_to_bytes, dest);
        dest[2] = qn_obj_new_small_int(c.length);
        dest[3] = qn_obj_new_qstr(QN_QSTR_little);
        // No keywords are passed, so the conversion is unsigned by default. A negative value gets
        // the same message as one that is too large.
        EXPECT_EQ(message_of([&] { qn_call_method_n_kw(2, 0, dest); }),
                  "!OverflowError value must fit in " + std::to_string(c.length) + " byte(s)")
            << c.value << " " << c.length;
    }
}

TEST_F(IntTest, ErrorsCarryTheirMessages) {
    roots_[0] = hex("123456789abcdef01234");
    roots_[1] = qn_obj_int_from_small_as_long(0);
    roots_[2] = hex("10000000000");
    qn_obj_t big = roots_[0], long_zero = roots_[1], huge_count = roots_[2];
    qn_obj_t one = qn_obj_new_small_int(1), zero = qn_obj_new_small_int(0), minus_one = qn_obj_new_small_int(-1);
    // Returns a function holding copies of the operator and operands, so the operation runs only
    // when message_of() is ready to catch what it raises.
    auto binary = [](qn_binary_op_t op, qn_obj_t a, qn_obj_t b) { return [=] { qn_binary_op(op, a, b); }; };
    auto parse = [](const char *text, int base) {
        return [=] {
            // The str object is created when the case runs, not when the table is built, so it
            // need not survive the cases before it.
            qn_obj_t args[2] = {qn_obj_new_str(text, strlen(text)), qn_obj_new_small_int(base)};
            call_int_type(2, args);
        };
    };
    auto to_bytes = [this](qn_obj_t x, qn_obj_t length, qn_obj_t byteorder) {
        // The explicit capture of this is needed because the result is stored in the fixture's
        // roots_.
        return [=, this] {
            qn_obj_t dest[4];
            qn_load_method(x, QN_QSTR_to_bytes, dest);
            dest[2] = length;
            dest[3] = byteorder;
            roots_[14] = qn_call_method_n_kw(2, 0, dest);
        };
    };
    qn_obj_t from_bytes = int_method(QN_QSTR_from_bytes);
    roots_[3] = qn_obj_new_bytes((const uint8_t *)"\x01", 1);
    qn_obj_t one_byte = roots_[3];
    const struct {
        const char *what;
        // std::function lets closures of different types, with and without captures, share one
        // table.
        std::function<void()> fn;
        const char *expected;
    } cases[] = {
        {"1 // 0", binary(QN_BINARY_OP_FLOOR_DIVIDE, one, zero), "!ZeroDivisionError division by zero"},
        {"big // 0", binary(QN_BINARY_OP_FLOOR_DIVIDE, big, zero), "!ZeroDivisionError division by zero"},
        {"big % long 0", binary(QN_BINARY_OP_MODULO, big, long_zero), "!ZeroDivisionError division by zero"},
        {"1 // long 0", binary(QN_BINARY_OP_FLOOR_DIVIDE, one, long_zero), "!ZeroDivisionError division by zero"},
        {"divmod(big, 0)", binary(QN_BINARY_OP_DIVMOD, big, zero), "!ZeroDivisionError division by zero"},
        {"big / 0", binary(QN_BINARY_OP_TRUE_DIVIDE, big, zero), "!ZeroDivisionError division by zero"},
        {"1 / long 0", binary(QN_BINARY_OP_TRUE_DIVIDE, one, long_zero), "!ZeroDivisionError division by zero"},
        {"big << -1", binary(QN_BINARY_OP_LSHIFT, big, minus_one), "!ValueError negative shift count"},
        {"big >> -1", binary(QN_BINARY_OP_RSHIFT, big, minus_one), "!ValueError negative shift count"},
        {"1 << -1", binary(QN_BINARY_OP_LSHIFT, one, minus_one), "!ValueError negative shift count"},
        {"1 << -big", binary(QN_BINARY_OP_INPLACE_LSHIFT, one, qn_unary_op(QN_UNARY_OP_NEGATIVE, big)),
         "!ValueError negative shift count"},
        {"big >> 2^40", binary(QN_BINARY_OP_RSHIFT, big, huge_count),
         "!OverflowError overflow converting long int to machine word"},
        {"1 << 2^40", binary(QN_BINARY_OP_LSHIFT, one, huge_count),
         "!OverflowError overflow converting long int to machine word"},
        {"big @ big", binary(QN_BINARY_OP_MAT_MULTIPLY, big, big), "!TypeError unsupported types for __matmul__: 'int', 'int'"},
        {"big + None", binary(QN_BINARY_OP_ADD, big, qn_const_none),
         "!TypeError unsupported types for __add__: 'int', 'NoneType'"},
        {"word of 2^31", [] { qn_obj_int_get_checked(hex("80000000")); },
         "!OverflowError overflow converting long int to machine word"},
        {"word of -2^31", [] { qn_obj_int_get_checked(hex("-80000000")); },
         "!OverflowError overflow converting long int to machine word"},
        {"index of big", [=] { qn_obj_get_int(big); }, "!OverflowError overflow converting long int to machine word"},
        {"(256).to_bytes(1)", to_bytes(qn_obj_new_small_int(256), one, qn_obj_new_qstr(QN_QSTR_big)),
         "!OverflowError value must fit in 1 byte(s)"},
        {"(1).to_bytes(-1)", to_bytes(one, minus_one, qn_obj_new_qstr(QN_QSTR_big)), "!ValueError "},
        {"to_bytes byteorder", to_bytes(one, one, qn_obj_new_qstr(QN_QSTR_int)), "!ValueError Invalid byteorder"},
        {"from_bytes signed",
         [=] {
             // Three positional arguments are followed by one name and value pair, which the
             // counts 3 and 1 in the call describe.
             qn_obj_t args[5] = {(qn_obj_t)&qn_type_int, one_byte, qn_obj_new_qstr(QN_QSTR_big),
                                 qn_obj_new_qstr(QN_QSTR_signed), qn_const_true};
             qn_call_function_n_kw(from_bytes, 3, 1, args);
         },
         "!NotImplementedError signed=True"},
        {"from_bytes byteorder",
         [=] {
             // The byte order is an int here, to show that a value of the wrong type gets the same
             // error as an unknown name.
             qn_obj_t args[3] = {(qn_obj_t)&qn_type_int, one_byte, one};
             qn_call_function_n_kw(from_bytes, 3, 0, args);
         },
         "!ValueError Invalid byteorder"},
        {"int('012', 0)", parse("012", 0), "!ValueError invalid syntax for integer with base 0"},
        {"int('42x', 10)", parse("42x", 10), "!ValueError invalid syntax for integer with base 10"},
        {"int('0x1g', 0)", parse("0x1g", 0), "!ValueError invalid syntax for integer with base 16"},
        {"int('', 2)", parse("", 2), "!ValueError invalid syntax for integer with base 2"},
        {"int('1', 1)", parse("1", 1), "!ValueError base must be 2-36"},
        {"int('1', 37)", parse("1", 37), "!ValueError base must be 2-36"},
        {"int(None)",
         [] {
             qn_obj_t arg = qn_const_none;
             call_int_type(1, &arg);
         },
         "!TypeError can't convert NoneType to int"},
        {"int(5, 10)",
         [] {
             // With a base given, the first argument has to be text, so even a plain number is
             // refused.
             qn_obj_t args[2] = {qn_obj_new_small_int(5), qn_obj_new_small_int(10)};
             call_int_type(2, args);
         },
         "!TypeError can't convert 'int' object to str implicitly"},
        {"int(inf)", [] { qn_obj_new_int_from_float(INFINITY); }, "!OverflowError can't convert inf to int"},
        {"int(-inf)", [] { qn_obj_new_int_from_float(-INFINITY); }, "!OverflowError can't convert inf to int"},
        {"int(nan)", [] { qn_obj_new_int_from_float(NAN); }, "!ValueError can't convert NaN to int"},
        {"int(float inf)",
         [] {
             qn_obj_t arg = qn_obj_new_float(INFINITY);
             call_int_type(1, &arg);
         },
         "!OverflowError can't convert inf to int"},
        {"pow(2, -1, 5)", [=] { qn_obj_int_pow3(qn_obj_new_small_int(2), minus_one, qn_obj_new_small_int(5)); },
         "!ValueError pow() 2nd argument cannot be negative"},
        {"pow(2, 3, 0)", [=] { qn_obj_int_pow3(qn_obj_new_small_int(2), qn_obj_new_small_int(3), long_zero); },
         "!ValueError pow() 3rd argument cannot be 0"},
    };
    for (const auto &c : cases) {
        // The whole text is compared, name and message, so rewording a runtime error means
        // updating this table.
        EXPECT_EQ(message_of(c.fn), c.expected) << c.what;
    }
}

TEST_F(IntTest, ConstructorAcceptsNumbersTextAndBuffers) {
    roots_[0] = hex("123456789abcdef0123");
    // Surrounding spaces and an underscore between digits are accepted, so this reads as -123,
    // which is -7b in hexadecimal.
    roots_[1] = qn_obj_new_str("  -12_3 ", 8);
    roots_[2] = qn_obj_new_bytes((const uint8_t *)"42", 2);
    roots_[3] = qn_obj_new_str("0x1f", 4);
    const struct {
        const char *what;
        // Only the first n_args entries of args are meaningful; int() passes none and must give 0.
        size_t n_args;
        qn_obj_t args[2];
        const char *expected;
    } cases[] = {
        {"int()", 0, {}, "0"},
        {"int(True)", 1, {qn_const_true}, "1"},
        {"int(False)", 1, {qn_const_false}, "0"},
        {"int(-5)", 1, {qn_obj_new_small_int(-5)}, "-5"},
        {"int(big)", 1, {roots_[0]}, "123456789abcdef0123"},
        {"int(' -12_3 ')", 1, {roots_[1]}, "-7b"},
        {"int(b'42')", 1, {roots_[2]}, "2a"},
        {"int('0x1f', 0)", 2, {roots_[3], qn_obj_new_small_int(0)}, "1f"},
        {"int('0x1f', 16)", 2, {roots_[3], qn_obj_new_small_int(16)}, "1f"},
        {"int(2.9)", 1, {qn_obj_new_float(2.9f)}, "2"},
        {"int(-2.9)", 1, {qn_obj_new_float(-2.9f)}, "-2"},
        {"int(0.5)", 1, {qn_obj_new_float(0.5f)}, "0"},
        // The boxed float keeps 30 bits: 1e20 becomes 0x60AD78EF, exactly
        // 100000028392366800896.
        {"int(1e20)", 1, {qn_obj_new_float(1e20f)}, "56bc7780000000000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(outcome(4, [&] { return call_int_type(c.n_args, c.args); }), c.expected) << c.what;
    }
    // An argument that is already an int comes back as the same object, not as a copy.
    EXPECT_EQ(call_int_type(1, &roots_[0]), roots_[0]);
    EXPECT_EQ(message_of([] {
                  qn_obj_t args[3] = {qn_obj_new_small_int(1), qn_obj_new_small_int(1), qn_obj_new_small_int(1)};
                  // Ten characters are exactly "!TypeError", so the wording of the argument count
                  // message is left open.
                  call_int_type(3, args);
              }).substr(0, 10),
              "!TypeError");
}

TEST_F(IntTest, MachineWordsBecomeIntsOfTheRightForm) {
    const struct {
        const char *what;
        // Lambdas without captures convert to this plain function pointer. Each number is made
        // only when its turn comes and is stored in roots_[0] at once.
        qn_obj_t (*make)();
        const char *expected;
        bool is_small;
    } cases[] = {
        {"int 2^30-1", [] { return qn_obj_new_int(QN_SMALL_INT_MAX); }, "3fffffff", true},
        {"int 2^30", [] { return qn_obj_new_int(QN_SMALL_INT_MAX + 1); }, "40000000", false},
        {"int -2^31", [] { return qn_obj_new_int(INT32_MIN); }, "-80000000", false},
        {"uint 2^30-1", [] { return qn_obj_new_int_from_uint(QN_SMALL_INT_MAX); }, "3fffffff", true},
        {"uint 2^31", [] { return qn_obj_new_int_from_uint(0x80000000u); }, "80000000", false},
        {"uint 2^32-1", [] { return qn_obj_new_int_from_uint(0xFFFFFFFFu); }, "ffffffff", false},
        {"ll -2^63", [] { return qn_obj_new_int_from_ll(INT64_MIN); }, "-8000000000000000", false},
        {"ll 0", [] { return qn_obj_new_int_from_ll(0); }, "0", false},
        {"ull 2^64-1", [] { return qn_obj_new_int_from_ull(UINT64_MAX); }, "ffffffffffffffff", false},
        {"small as long", [] { return qn_obj_int_from_small_as_long(-3); }, "-3", false},
    };
    for (const auto &c : cases) {
        roots_[0] = c.make();
        EXPECT_EQ(int_text(roots_[0]), c.expected) << c.what;
        // The 64-bit constructors give a long int even for 0, while those for machine words choose
        // the form by value: 2^30 - 1 is small and 2^30 is long.
        EXPECT_EQ(qn_obj_is_small_int(roots_[0]), c.is_small) << c.what;
    }
}

TEST_F(IntTest, SmallIntFloorDivisionAndModuloOfMachineWords) {
    const struct {
        // The quotient rounds down and the remainder takes the divisor's sign, so a = b * quotient
        // + remainder holds in each row. For -7 and 2 the exact -3.5 becomes -4, and -7 + 8 leaves
        // 1. The operands span the whole machine word, beyond the small range, because the
        // functions take plain words.
        qn_int_t a, b, quotient, remainder;
    } cases[] = {
        {-7, 2, -4, 1},
        {7, -2, -4, -1},
        {-7, -2, 3, -1},
        {7, 2, 3, 1},
        {-1, 5, -1, 4},
        {0, -3, 0, 0},
        {6, -3, -2, 0},
        {INT32_MIN, 3, -715827883, 1},
        {INT32_MAX, -2, -1073741824, -1},
        {INT32_MAX, -1, -INT32_MAX, 0},
        {INT32_MIN, INT32_MAX, -2, INT32_MAX - 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_small_int_floor_divide(c.a, c.b), c.quotient) << c.a << " // " << c.b;
        EXPECT_EQ(qn_small_int_modulo(c.a, c.b), c.remainder) << c.a << " % " << c.b;
    }
}

TEST_F(IntTest, MixedOperandsFollowTheOtherType) {
    // The value is 2^40, too large for a machine word but exactly representable as a float, so the
    // float comparisons below can be exact.
    roots_[0] = hex("10000000000");
    qn_obj_t big = roots_[0];
    // A bool on the right counts as 0 or 1.
    EXPECT_EQ(describe(qn_binary_op(QN_BINARY_OP_ADD, big, qn_const_true)), "10000000001");
    EXPECT_EQ(describe(qn_binary_op(QN_BINARY_OP_ADD, qn_obj_new_small_int(5), qn_const_true)), "6");
    // The long operand must not leave a long zero behind: the strict description would read "0
    // (long)".
    EXPECT_EQ(describe(qn_binary_op(QN_BINARY_OP_MULTIPLY, big, qn_const_false)), "0");
    // The bool stands on the left here and on the right in the next line, because each side starts
    // from a different type's code.
    EXPECT_TRUE(qn_obj_equal(qn_const_true, qn_obj_int_from_small_as_long(1)));
    EXPECT_TRUE(qn_obj_equal(qn_obj_int_from_small_as_long(0), qn_const_false));
    EXPECT_FALSE(qn_obj_equal(big, qn_const_none));
    // A sequence on the right is repeated.
    roots_[1] = qn_binary_op(QN_BINARY_OP_MULTIPLY, qn_obj_new_small_int(3), qn_obj_new_qstr(QN_QSTR_sep));
    EXPECT_EQ(print_to_string(roots_[1], PRINT_STR), "sepsepsep");
    roots_[2] = qn_obj_new_bytes((const uint8_t *)"xy", 2);
    // The repeat count is a long int holding 2, so the long-int path must also recognise a
    // sequence on its right.
    roots_[1] = qn_binary_op(QN_BINARY_OP_MULTIPLY, qn_obj_int_from_small_as_long(2), roots_[2]);
    EXPECT_EQ(print_to_string(roots_[1], PRINT_REPR), "b'xyxy'");
    // True division converts both sides to single-precision floats.
    roots_[1] = qn_binary_op(QN_BINARY_OP_TRUE_DIVIDE, big, hex("4000000000"));
    ASSERT_TRUE(qn_obj_is_float(roots_[1]));
    // 2^40 / 2^38 is exactly 4, so no rounding can blur the comparison.
    EXPECT_EQ(qn_obj_float_get(roots_[1]), 4.0f);
    roots_[1] = qn_binary_op(QN_BINARY_OP_TRUE_DIVIDE, qn_obj_new_small_int(7), qn_obj_int_from_small_as_long(2));
    EXPECT_EQ(qn_obj_float_get(roots_[1]), 3.5f);
    // With a float the operation is the float's, on the integer's value;
    // a negative exponent makes a power a float power.
    roots_[1] = qn_obj_new_float(1099511627776.0f);
    EXPECT_TRUE(qn_obj_equal(big, roots_[1]));
    EXPECT_TRUE(qn_obj_equal(roots_[1], big));
    // All the float values here are powers of two, so the expected results are exact: 2^-40 here,
    // and 2^40 * 0.25 = 2^38 in the next line.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_POWER, big, qn_obj_new_small_int(-1)), qn_obj_new_float(1.0f / 1099511627776.0f));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MULTIPLY, big, qn_obj_new_float(0.25f)), qn_obj_new_float(274877906944.0f));
    // The integer's float value: the nearest float, as FLOAT_MAYBE gives it.
    roots_[1] = qn_unary_op(QN_UNARY_OP_FLOAT_MAYBE, big);
    EXPECT_EQ(qn_obj_float_get(roots_[1]), 1099511627776.0f);
}

TEST_F(IntTest, PrintSlotWritesDecimalTextOfAnyLength) {
    // Lengths around the printer's 16-byte stack buffer.
    const char *texts[] = {"0", "-1073741824", "1073741823", "999999999999999", "-99999999999999", "1000000000000000",
                           "-1000000000000000", "12345678901234567", "-123456789012345678901234567890123456789"};
    // The list has texts of 15, 16 and 17 characters, with and without a sign, as well as both
    // ends of the small range. Each is printed as parsed and again as a long int.
    for (const char *text : texts) {
        roots_[0] = qn_parse_num_integer(text, strlen(text), 10, nullptr);
        EXPECT_EQ(print_to_string(roots_[0], PRINT_REPR), text);
        EXPECT_EQ(print_to_string(widened(roots_[0]), PRINT_STR), text);
    }
}

// The engine's destinations may be their own operands.
TEST_F(IntTest, EngineOperationsMayWriteIntoAnOperand) {
    // The destination comes first, then the left and right operands.
    typedef void (*binary_fn)(mpz_t *, const mpz_t *, const mpz_t *);
    const struct {
        // A null fn marks the power entry. The loop below puts mpz_pow_inpl in its place and uses
        // the null to apply the limits on the exponent.
        const char *name;
        binary_fn fn;
    } ops[] = {
        {"add", mpz_add_inpl}, {"sub", mpz_sub_inpl}, {"mul", mpz_mul_inpl}, {"and", mpz_and_inpl},
        {"or", mpz_or_inpl},   {"xor", mpz_xor_inpl}, {"pow", nullptr},
    };
    const char *values[] = {"0", "-1", "7", "ffff", "-10000", "123456789abcdef", "-fedcba9876543210fedcba98765"};
    for (const char *a_text : values) {
        for (const char *b_text : values) {
            roots_[0] = widened(hex(a_text));
            roots_[1] = widened(hex(b_text));
            const mpz_t *a = &((qn_obj_int_t *)roots_[0])->mpz, *b = &((qn_obj_int_t *)roots_[1])->mpz;
            for (const auto &op : ops) {
                binary_fn fn = op.fn != nullptr ? op.fn : mpz_pow_inpl;
                // The exponent must not be negative, and limiting it to 8 bits keeps the result to
                // a reasonable size. Of the listed values 0 and 7 qualify; ffff has 16 bits and is
                // skipped.
                if (op.fn == nullptr && (mpz_is_neg(b) || mpz_bit_length(b) > 8)) {
                    continue;
                }
                mpz_t expected, into_lhs, into_rhs;
                mpz_init_zero(&expected);
                mpz_init_zero(&into_lhs);
                mpz_init_zero(&into_rhs);
                // The reference result goes to a separate destination, so there is no overlap that
                // could disturb it.
                fn(&expected, a, b);
                // The copy is what gets overwritten. The originals belong to the objects in roots_
                // and are needed unchanged for the next operation.
                mpz_set(&into_lhs, a);
                fn(&into_lhs, &into_lhs, b);
                mpz_set(&into_rhs, b);
                // Writing into the right operand is the harder case for operations that are not
                // symmetric: in a - b, digits of b must not be overwritten before they have been
                // read.
                fn(&into_rhs, a, &into_rhs);
                EXPECT_EQ(mpz_cmp(&into_lhs, &expected), 0) << op.name << " " << a_text << " " << b_text;
                EXPECT_EQ(mpz_cmp(&into_rhs, &expected), 0) << op.name << " " << a_text << " " << b_text;
                // Each number set up in this round owns its digits and must be released here,
                // since no heap object does it.
                mpz_deinit(&expected);
                mpz_deinit(&into_lhs);
                mpz_deinit(&into_rhs);
            }
            // Covers no shift at all, counts on either side of 16, and one of 100 that exceeds the
            // length of several of the values.
            for (size_t shift : {0u, 1u, 15u, 16u, 17u, 100u}) {
                mpz_t expected, in_place;
                mpz_init_zero(&expected);
                mpz_init_zero(&in_place);
                mpz_shl_inpl(&expected, a, shift);
                mpz_set(&in_place, a);
                mpz_shl_inpl(&in_place, &in_place, shift);
                EXPECT_EQ(mpz_cmp(&in_place, &expected), 0) << a_text << " << " << shift;
                // The same destination is used again without being reset: the operation replaces
                // its old contents.
                mpz_shr_inpl(&expected, a, shift);
                mpz_set(&in_place, a);
                mpz_shr_inpl(&in_place, &in_place, shift);
                EXPECT_EQ(mpz_cmp(&in_place, &expected), 0) << a_text << " >> " << shift;
                mpz_deinit(&expected);
                mpz_deinit(&in_place);
            }
        }
    }
}

// Kept at namespace scope because the hook below is a lambda without captures and can count its
// runs only in a variable like this.
int background_rows = 0;

// Multiplication runs background work every so many digit products; work
// that collects the heap there must find the partial product and its
// operands alive.
TEST_F(IntTest, LongMultiplicationRunsBackgroundWorkThatMayCollect) {
    // Operands of a few thousand bits, so that the product takes long enough
    // for background work to run in the middle of it.
    std::string a_text, b_text = "-";
    // Each round adds 16 hex digits, so both numbers end with 2560 digits. The second starts with
    // a minus sign, so the product is negative.
    for (int i = 0; i < 160; ++i) {
        a_text += "fedcba9876543210";
        b_text += "123456789abcdef0";
    }
    roots_[0] = hex(a_text.c_str());
    roots_[1] = hex(b_text.c_str());
    // The reference product is made before the hook is installed, so none of the collections
    // forced below can affect it.
    roots_[3] = qn_binary_op(QN_BINARY_OP_MULTIPLY, roots_[0], roots_[1]);
    background_rows = 0;
    qn_background_pending = true;
    qn_background_hook = [] {
        // Requests background work again from inside the hook, so that it can run many times
        // during one multiplication and not just once.
        qn_background_pending = true;
        ++background_rows;
        // Frees whatever cannot be reached at this moment, so a partial product that the
        // multiplication failed to keep reachable would be lost or overwritten here.
        gc_collect();
    };
    roots_[2] = qn_binary_op(QN_BINARY_OP_MULTIPLY, roots_[0], roots_[1]);
    // The hook is removed before the results are examined, so the comparison and the division run
    // without forced collections.
    qn_background_hook = nullptr;
    // Without this check the test would also pass if the hook had never run.
    EXPECT_GT(background_rows, 0);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_EQUAL, roots_[2], roots_[3]), qn_const_true);
    // Dividing the product by one factor must give back the other. The division is exact, so
    // rounding down plays no part despite the negative divisor.
    EXPECT_EQ(int_text(qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, roots_[2], roots_[1])), int_text(roots_[0]));
}

}  // namespace
