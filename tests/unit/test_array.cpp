// bytearray, array and memoryview, and the binary value helpers under them:
// element codes, construction, growth, operators, slices, views and the
// faults mended in them (views of storage that moved, cast offsets, sizes
// of buffers and repetitions).
#include <vector>

#include "py/binary.h"
#include "py/objcontainer.h"
#include "tests/unit/str_fixture.h"

namespace {

// Tests store the objects they use across several calls in the inherited roots_, at indexes 0 to
// 3, and overwrite a slot once its object is finished with.
class ArrayTest : public VmTest {};

// Takes values within the small int range only; 2**31 and unsigned 64-bit values are made with
// qn_obj_new_int_from_ll or qn_obj_new_int_from_ull instead. Equal small ints have equal object
// words, so results can be compared with i(n) through plain EXPECT_EQ.
qn_obj_t i(qn_int_t v) {
    return qn_obj_new_small_int(v);
}

// Goes through the type's make_new slot with no keyword arguments, so argument checks and raised
// errors are those of the constructor itself. The braced argument array lives only until the end
// of the calling expression.
qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
    return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

// Passes just the first character of code, so a typecode of the wrong length has to be tested
// through make. The items go in as a tuple, which makes the constructor convert them one by one
// instead of reading raw bytes as it does for a bytes initializer.
qn_obj_t array_of(const char *code, std::initializer_list<qn_obj_t> items) {
    qn_obj_t list = qn_obj_new_tuple(items.size(), items.begin());
    return make(&qn_type_array, {qn_obj_new_str(code, 1), list});
}

// With step left as None the slice is one that arrays accept; a step of 2 is refused by the
// subscript tests below.
qn_obj_t slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step = qn_const_none) {
    return qn_obj_new_slice(start, stop, step);
}

qn_obj_t op(qn_binary_op_t o, qn_obj_t a, qn_obj_t b) {
    return qn_binary_op(o, a, b);
}

// Reads the record without a type check, so o must be an array, bytearray or memoryview. The free
// field has two meanings in these tests: spare element slots for an array or bytearray, and the
// offset of the first element, counted in elements, for a memoryview.
const qn_obj_array_t *rec(qn_obj_t o) {
    return (const qn_obj_array_t *)o;
}

// The repr of fn's result, or "!" with the exception's type and message.
template <typename Fn>
std::string result_of(Fn fn) {
    // nlr_push returns 0 when the guard is set up. A raise inside fn then comes back to the same
    // call with a non-zero result and the exception in ret_val.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The repr is built while the guard is still active, so an exception raised during
        // printing is reported in the same way as one from fn.
        std::string text = repr_of(fn());
        // The guard must be taken off before returning, because nlr lives in this stack frame and
        // a later raise would otherwise jump into a dead one.
        nlr_pop();
        return text;
    }
    qn_obj_t exc = (qn_obj_t)nlr.ret_val;
    // The colon and space are added even when the message is empty, which is why some expected
    // strings end in them, such as "!ValueError: ".
    return std::string("!") + qn_obj_get_type_str(exc) + ": " + print_to_string(exc, PRINT_STR);
}

// Each value is encoded, compared with the exact expected bytes, decoded again and compared with
// the original. Both calls move a cursor, and the cursors must end at the same place, so a reader
// and a writer that disagree on an element's width are caught too.
TEST_F(ArrayTest, BinaryValuesRoundTripInEachLayout) {
    struct {
        char order;
        char code;
        // A long long can't hold 2**64 - 1, so a negative value with code 'Q' stands for that
        // number and is turned into it in the loop.
        long long value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {'@', 'b', -2, {0xFE}},
        {'@', 'B', 200, {0xC8}},
        {'<', 'h', -2, {0xFE, 0xFF}},
        {'>', 'H', 1, {0x00, 0x01}},
        {'@', 'I', 0xFFFFFFFFLL, {0xFF, 0xFF, 0xFF, 0xFF}},
        {'>', 'i', -(1LL << 31), {0x80, 0, 0, 0}},
        {'<', 'q', -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'<', 'q', -3, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'<', 'Q', -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // read back as 2**64 - 1
        {'>', 'Q', 5, {0, 0, 0, 0, 0, 0, 0, 5}},
        {'@', QN_BINARY_BYTEARRAY_CODE, 255, {0xFF}},
    };
    for (const auto &c : cases) {
        bool is_q = c.code == 'Q';
        roots_[0] = is_q && c.value < 0 ? qn_obj_new_int_from_ull(~0ULL) : qn_obj_new_int_from_ll(c.value);
        // Eight bytes hold the widest element in the table, 'q' or 'Q'.
        uint8_t buf[8] = {};
        uint8_t *p = buf;
        qn_binary_set_val(c.order, c.code, roots_[0], buf, &p);
        // The setter moves p past what it wrote, so the range from buf to p is the encoding and
        // its length is checked along with its content.
        EXPECT_EQ(std::vector<uint8_t>(buf, p), c.bytes) << c.code;
        const uint8_t *q = buf;
        roots_[1] = qn_binary_get_val(c.order, c.code, buf, &q);
        EXPECT_TRUE(qn_obj_equal(roots_[1], roots_[0])) << c.code << " " << repr_of(roots_[1]);
        EXPECT_EQ(q, (const uint8_t *)p);
    }
    // Native order aligns to the element size relative to the base.
    uint8_t buf[16] = {};
    // The cursor starts at offset 1, and '@' rounds it up to 4, the next multiple of the int size.
    // The value fills bytes 4 to 7 and the cursor ends at 8. Finding 7 in buf[4] also relies on a
    // little-endian host.
    uint8_t *p = buf + 1;
    qn_binary_set_val('@', 'i', i(7), buf, &p);
    EXPECT_EQ(p, buf + 8);
    EXPECT_EQ(buf[4], 7);
    // With '<' there is no alignment: the int is written at bytes 1 to 4 and the cursor ends at 5.
    p = buf + 1;
    qn_binary_set_val('<', 'i', i(9), buf, &p);
    EXPECT_EQ(p, buf + 5);
    EXPECT_EQ(buf[1], 9);
    // The same bit pattern, 0x8000, is read both ways: bytes 00 80 as signed little-endian give
    // -32768, and bytes 80 00 as unsigned big-endian give 32768.
    EXPECT_EQ(qn_binary_get_int(2, true, false, (const uint8_t *)"\x00\x80"), -32768);
    EXPECT_EQ(qn_binary_get_int(2, false, true, (const uint8_t *)"\x80\x00"), 32768);
}

// The values sit at or near the edge of each width: 256 is one too many for 'B', -129 one too low
// for 'b', and the unsigned codes refuse -1. Floats are refused for integer codes rather than
// truncated.
TEST_F(ArrayTest, IntegersThatDoNotFitAreRefused) {
    struct {
        char code;
        qn_obj_t value;
        const char *want;
    } cases[] = {
        {'B', i(256), "!OverflowError: value must fit in 1 byte(s)"},
        {'b', i(-129), "!OverflowError: value must fit in 1 byte(s)"},
        {'H', i(-1), "!OverflowError: value must fit in 2 byte(s)"},
        {'I', i(-1), "!OverflowError: value must fit in 4 byte(s)"},
        {'i', QN_OBJ_NULL, "!OverflowError: value must fit in 4 byte(s)"},  // 2**31
        {'q', QN_OBJ_NULL, "None"},
        {'x', i(0), "!ValueError: bad typecode"},
        {'b', qn_obj_new_float(1.5f), "!TypeError: can't convert float to int"},
    };
    for (const auto &c : cases) {
        // A null entry stands for 2**31, one more than a signed 4-byte int can hold. The 'q' row
        // uses the same number to show that it fits in 8 bytes.
        roots_[0] = c.value != QN_OBJ_NULL ? c.value : qn_obj_new_int_from_ll(1LL << 31);
        uint8_t buf[8];
        EXPECT_EQ(result_of([&] {
            uint8_t *p = buf;
            qn_binary_set_val('<', c.code, roots_[0], buf, &p);
            // A store that succeeds has no result of its own, so None is returned and the expected
            // text for success is "None".
            return qn_const_none;
        }), c.want) << c.code;
    }
    // The code 'b' is valid, so the error comes from the order character '='. The cast only
    // satisfies result_of, which expects an object; the call raises before there is a size to
    // print.
    EXPECT_EQ(result_of([] { return (qn_obj_t)qn_binary_get_size('=', 'b', nullptr); }),
              "!ValueError: bad typecode");
}

// The table covers the edges of the 16-bit format. 65504 is the largest finite half, while 65520
// lies halfway to 65536 and rounds to infinity, 0x7C00. 5.9604645e-08 is 2**-24, the smallest
// subnormal, and 6.097555e-05 is 1023 times that, the largest one. 1.0009766 is 1 + 2**-10, one
// step above 1.
TEST_F(ArrayTest, HalfPrecisionConversions) {
    struct {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.0f, 0x0000}, {-0.0f, 0x8000},
        {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {1e10f, 0x7C00},
        {__builtin_inff(), 0x7C00}, {5.9604645e-08f, 0x0001}, {6.097555e-05f, 0x03FF},
        {1e-10f, 0x0000}, {1.0009766f, 0x3C01},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_binary_float_to_half(qn_float_bits(c.value)), c.half) << c.value;
        // Most rows must decode to the value they began with, but finite values that overflowed
        // are compared with the decoded infinity, and 1e-10 is expected to become 0. Negative zero
        // equals zero in a float comparison, so its sign is checked only by the half pattern
        // above.
        EXPECT_EQ(qn_float_from_bits(qn_binary_half_to_float(c.half)), c.half == 0x7C00 && c.value != __builtin_inff()
                                                                         ? qn_float_from_bits(qn_binary_half_to_float(0x7C00))
                                                                         : (c.value == 1e-10f ? 0.0f : c.value))
            << c.value;
    }
    // A NaN must keep at least one mantissa bit set, as an all-zero mantissa with the same
    // exponent would mean infinity.
    EXPECT_NE(qn_binary_float_to_half(qn_float_bits(__builtin_nanf(""))) & 0x3FF, 0);
}

// An initializer is read in one of two ways. Bytes given to an array are taken as raw storage, so
// 01 00 ff ff with code 'h' becomes [1, -1] and three bytes are refused. Items of a tuple are
// converted one at a time, so the int 2 becomes 2.0 in an 'f' array and 256 overflows in a
// bytearray.
TEST_F(ArrayTest, Construction) {
    struct {
        // Each case is a function, so the object is built inside result_of and a constructor that
        // raises becomes a string to compare. Within the lambdas, make means the helper function
        // and not this field.
        std::function<qn_obj_t()> make;
        const char *want;
    } cases[] = {
        {[] { return make(&qn_type_bytearray, {}); }, "bytearray(b'')"},
        {[] { return make(&qn_type_bytearray, {i(3)}); }, "bytearray(b'\\x00\\x00\\x00')"},
        {[] { return make(&qn_type_bytearray, {str_obj("ab")}); },
         "!TypeError: string argument without an encoding"},
        {[] { return make(&qn_type_bytearray, {str_obj("ab"), str_obj("utf-8")}); }, "bytearray(b'ab')"},
        {[] { return make(&qn_type_bytearray, {i(3), i(1)}); }, "!TypeError: wrong number of arguments"},
        {[] { return make(&qn_type_bytearray, {i(-1)}); }, "!ValueError: "},
        {[] { return make(&qn_type_bytearray, {qn_obj_new_tuple(2, std::vector<qn_obj_t>{i(1), i(255)}.data())}); },
         "bytearray(b'\\x01\\xff')"},
        {[] { return make(&qn_type_bytearray, {qn_obj_new_tuple(1, std::vector<qn_obj_t>{i(256)}.data())}); },
         "!OverflowError: value must fit in 1 byte(s)"},
        {[] { return make(&qn_type_bytearray, {bytes_obj("xy")}); }, "bytearray(b'xy')"},
        {[] { return make(&qn_type_array, {str_obj("h")}); }, "array('h')"},
        {[] { return make(&qn_type_array, {str_obj("h"), bytes_obj(std::string("\x01\x00\xff\xff", 4))}); },
         "array('h', [1, -1])"},
        {[] { return make(&qn_type_array, {str_obj("h"), bytes_obj("abc")}); },
         "!ValueError: bytes length not a multiple of item size"},
        {[] { return make(&qn_type_array, {str_obj("x")}); }, "!ValueError: bad typecode"},
        {[] { return make(&qn_type_array, {str_obj("ii")}); }, "!ValueError: bad typecode"},
        {[] { return array_of("f", {qn_obj_new_float(1.5f), i(2)}); }, "array('f', [1.5, 2.0])"},
        {[] { return array_of("d", {qn_obj_new_float(0.25f)}); }, "array('d', [0.25])"},
        {[] { return array_of("e", {qn_obj_new_float(-3.0f)}); }, "array('e', [-3.0])"},
        {[] { return array_of("Q", {qn_obj_new_int_from_ull(~0ULL)}); }, "array('Q', [18446744073709551615])"},
        {[] { return array_of("I", {qn_obj_new_int_from_ull(0xFFFFFFFFu)}); }, "array('I', [4294967295])"},
        {[] { return make(&qn_type_memoryview, {i(1)}); }, "!TypeError: object with buffer protocol required"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.make), c.want);
    }
    // An initializer whose length is only a hint: a generic iterable of
    // another length still gives exactly its items.
    roots_[0] = array_of("b", {i(1), i(2), i(3)});
    // The source holds three one-byte elements. Read as raw storage, three bytes would not divide
    // into 4-byte ints, so the result [1, 2, 3] shows that an array initializer is converted by
    // element.
    roots_[1] = make(&qn_type_array, {str_obj("i"), roots_[0]});
    EXPECT_EQ(repr_of(roots_[1]), "array('i', [1, 2, 3])");
}

// The len and free fields show the growth policy. Appending to a full array makes room for eight
// elements, so one append leaves 7 free and seven more use them up. Extending by two then gives
// exactly 8 + 2 = 10 elements with nothing spare.
TEST_F(ArrayTest, AppendReservesEightAndExtendGrowsExactly) {
    roots_[0] = make(&qn_type_array, {str_obj("B")});
    call_method(roots_[0], "append", {i(7)});
    EXPECT_EQ(rec(roots_[0])->len, 1u);
    EXPECT_EQ(rec(roots_[0])->free, 7u);
    for (int k = 0; k < 7; ++k) {
        call_method(roots_[0], "append", {i(k)});
    }
    EXPECT_EQ(rec(roots_[0])->free, 0u);
    call_method(roots_[0], "extend", {bytes_obj("ab")});
    EXPECT_EQ(rec(roots_[0])->len, 10u);
    EXPECT_EQ(rec(roots_[0])->free, 0u);
    roots_[1] = array_of("h", {i(1)});
    // Three raw bytes can't be split into 2-byte elements. The repr checked further down starts
    // with the single original element, so the refused call must leave the array as it was.
    EXPECT_EQ(result_of([&] { return call_method(roots_[1], "extend", {bytes_obj("abc")}); }),
              "!ValueError: bytes length not a multiple of item size");
    call_method(roots_[1], "extend", {qn_obj_new_tuple(2, std::vector<qn_obj_t>{i(-5), i(6)}.data())});
    call_method(roots_[1], "extend", {array_of("h", {i(300)})});
    EXPECT_EQ(repr_of(roots_[1]), "array('h', [1, -5, 6, 300])");
    // Extending by itself copies what it held before.
    call_method(roots_[1], "extend", {roots_[1]});
    EXPECT_EQ(repr_of(roots_[1]), "array('h', [1, -5, 6, 300, 1, -5, 6, 300])");
    // A failed append changes nothing.
    EXPECT_EQ(result_of([&] { return call_method(roots_[1], "append", {i(1 << 20)}); }),
              "!OverflowError: value must fit in 2 byte(s)");
    // 1 << 20 is too big for 'h', and the length must still be 8 afterwards, so a value that can't
    // be converted must not leave a half-added element behind.
    EXPECT_EQ(rec(roots_[1])->len, 8u);
    roots_[2] = bytearray_obj("ab");
    call_method(roots_[2], "extend", {bytearray_obj("cd")});
    call_method(roots_[2], "append", {i(101)});
    EXPECT_EQ(repr_of(roots_[2]), "bytearray(b'abcde')");
    EXPECT_EQ(result_of([&] { return call_method(roots_[2], "extend", {str_obj("f")}); }),
              "!TypeError: can't convert str to int");
}

TEST_F(ArrayTest, ConcatenationAndRepetition) {
    // This array is the left operand of many cases, and its repr is checked after the loop to show
    // that the plain operators build new objects and leave their operands alone.
    roots_[0] = array_of("h", {i(1), i(2)});
    struct {
        std::function<qn_obj_t()> run;
        const char *want;
    } cases[] = {
        {[&] { return op(QN_BINARY_OP_ADD, roots_[0], array_of("h", {i(3)})); }, "array('h', [1, 2, 3])"},
        {[&] { return op(QN_BINARY_OP_ADD, roots_[0], bytes_obj("\x04")); },
         "!ValueError: bytes length not a multiple of item size"},
        {[&] { return op(QN_BINARY_OP_ADD, roots_[0], i(1)); },
         "!TypeError: unsupported types for __add__: 'array', 'int'"},
        {[&] { return op(QN_BINARY_OP_ADD, bytearray_obj("a"), bytes_obj("b")); }, "bytearray(b'ab')"},
        {[&] { return op(QN_BINARY_OP_MULTIPLY, roots_[0], i(2)); }, "array('h', [1, 2, 1, 2])"},
        {[&] { return op(QN_BINARY_OP_MULTIPLY, i(2), bytearray_obj("ab")); }, "bytearray(b'abab')"},
        {[&] { return op(QN_BINARY_OP_MULTIPLY, roots_[0], i(-3)); }, "array('h')"},
        {[&] { return op(QN_BINARY_OP_MULTIPLY, roots_[0], i(QN_SMALL_INT_MAX)); },
         "!OverflowError: small int overflow"},
        {[&] { return op(QN_BINARY_OP_MULTIPLY, array_of("d", {i(0)}), i(1 << 28)); },
         "!OverflowError: small int overflow"},
        {[&] { return op(QN_BINARY_OP_ADD, make(&qn_type_memoryview, {roots_[0]}), roots_[0]); },
         "!TypeError: unsupported types for __add__: 'memoryview', 'array'"},
    };
    // Two cases overflow in size. For the 'd' array a count of 1 << 28 is a valid number of
    // elements, but at 8 bytes each it needs 2**31 bytes, so the byte size has to be checked as
    // well as the count. A negative count is no error and gives an empty array.
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.run), c.want);
    }
    EXPECT_EQ(repr_of(roots_[0]), "array('h', [1, 2])");
    // The in-place operators must return the left operand itself, so the results are compared by
    // identity before the contents are looked at.
    roots_[1] = op(QN_BINARY_OP_INPLACE_ADD, roots_[0], array_of("h", {i(3)}));
    EXPECT_EQ(roots_[1], roots_[0]);
    roots_[1] = op(QN_BINARY_OP_INPLACE_MULTIPLY, roots_[0], i(2));
    EXPECT_EQ(roots_[1], roots_[0]);
    EXPECT_EQ(repr_of(roots_[0]), "array('h', [1, 2, 3, 1, 2, 3])");
    // Multiplying in place by zero empties the same object.
    op(QN_BINARY_OP_INPLACE_MULTIPLY, roots_[0], i(0));
    EXPECT_EQ(repr_of(roots_[0]), "array('h')");
}

TEST_F(ArrayTest, ComparisonsAndMembership) {
    roots_[0] = bytearray_obj("abc");
    // In little-endian storage 256 is 00 01 and 1 is 01 00, so a comparison of raw bytes would put
    // 256 below 1. This pair shows the order is taken from the element values.
    roots_[1] = array_of("H", {i(256)});
    roots_[2] = array_of("H", {i(1)});
    // A signed array supports only part of the comparisons: equality with another 'b' array works,
    // while ordering, or equality with an 'H' array, raises NotImplementedError.
    roots_[3] = array_of("b", {i(1)});
    struct {
        std::function<qn_obj_t()> run;
        const char *want;
    } cases[] = {
        {[&] { return op(QN_BINARY_OP_EQUAL, roots_[0], bytes_obj("abc")); }, "True"},
        {[&] { return op(QN_BINARY_OP_EQUAL, bytes_obj("abc"), roots_[0]); }, "True"},
        {[&] { return op(QN_BINARY_OP_NOT_EQUAL, roots_[0], bytes_obj("abd")); }, "True"},
        {[&] { return op(QN_BINARY_OP_EQUAL, roots_[0], str_obj("abc")); }, "False"},
        {[&] { return op(QN_BINARY_OP_EQUAL, roots_[0], i(3)); }, "False"},
        {[&] { return op(QN_BINARY_OP_LESS, roots_[0], bytes_obj("abd")); }, "True"},
        {[&] { return op(QN_BINARY_OP_MORE_EQUAL, roots_[0], bytes_obj("ab")); }, "True"},
        // Unsigned elements order by value, not by their little-endian bytes.
        {[&] { return op(QN_BINARY_OP_MORE, roots_[1], roots_[2]); }, "True"},
        {[&] { return op(QN_BINARY_OP_LESS, roots_[1], roots_[2]); }, "False"},
        {[&] { return op(QN_BINARY_OP_EQUAL, roots_[1], roots_[2]); }, "False"},
        {[&] { return op(QN_BINARY_OP_LESS, roots_[3], roots_[3]); }, "!NotImplementedError: "},
        {[&] { return op(QN_BINARY_OP_EQUAL, roots_[3], roots_[1]); }, "!NotImplementedError: "},
        {[&] { return op(QN_BINARY_OP_EQUAL, array_of("f", {i(1)}), array_of("f", {i(1)})); },
         "!NotImplementedError: "},
        {[&] { return op(QN_BINARY_OP_EQUAL, roots_[3], array_of("b", {i(1)})); }, "True"},
        {[&] { return op(QN_BINARY_OP_IN, bytes_obj("bc"), roots_[0]); }, "True"},
        {[&] { return op(QN_BINARY_OP_IN, bytearray_obj("ca"), roots_[0]); }, "False"},
        {[&] { return op(QN_BINARY_OP_IN, bytes_obj(""), roots_[0]); }, "True"},
        {[&] { return op(QN_BINARY_OP_IN, i(97), roots_[0]); }, "!NotImplementedError: "},
        {[&] { return op(QN_BINARY_OP_IN, bytes_obj("\x01"), roots_[3]); }, "False"},
        {[&] { return op(QN_BINARY_OP_IN, qn_const_none, roots_[0]); }, "False"},
    };
    // Membership looks for a run of bytes, so b"bc" is found in "abc" and an empty run is always
    // found there. An int on the left raises instead of searching the elements, and a bytes object
    // is not found in a 'b' array even though the byte 1 is stored in it.
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.run), c.want);
    }
    // The call raises before there is a hash, so its return type does not matter to result_of.
    EXPECT_EQ(result_of([&] { return qn_obj_hash(roots_[0]); }), "!TypeError: unhashable type: 'bytearray'");
}

// The third argument of qn_obj_subscr selects the operation: QN_OBJ_SENTINEL loads, QN_OBJ_NULL
// deletes and any other object is stored.
TEST_F(ArrayTest, SubscriptsAndSlices) {
    roots_[0] = array_of("i", {i(10), i(20), i(30), i(40)});
    struct {
        std::function<qn_obj_t()> run;
        const char *want;
    } cases[] = {
        {[&] { return qn_obj_subscr(roots_[0], i(-1), QN_OBJ_SENTINEL); }, "40"},
        {[&] { return qn_obj_subscr(roots_[0], i(4), QN_OBJ_SENTINEL); }, "!IndexError: index out of range"},
        {[&] { return qn_obj_subscr(roots_[0], slice(i(1), i(3)), QN_OBJ_SENTINEL); }, "array('i', [20, 30])"},
        {[&] { return qn_obj_subscr(roots_[0], slice(i(3), i(1)), QN_OBJ_SENTINEL); }, "array('i')"},
        {[&] { return qn_obj_subscr(roots_[0], slice(qn_const_none, qn_const_none, i(2)), QN_OBJ_SENTINEL); },
         "!NotImplementedError: only slices with step=1 (aka None) are supported"},
        {[&] { return qn_obj_subscr(roots_[0], i(0), QN_OBJ_NULL); },
         "!TypeError: 'array' object doesn't support item deletion"},
        {[&] { return qn_obj_subscr(roots_[0], slice(i(0), i(1)), bytes_obj("abcd")); },
         "!NotImplementedError: array/bytes required on right side"},
        {[&] { return qn_obj_subscr(roots_[0], slice(i(0), i(1)), array_of("h", {i(1)})); },
         "!ValueError: lhs and rhs should be compatible"},
        {[&] { return qn_obj_subscr(roots_[0], slice(i(0), i(1)), qn_obj_new_list(0, nullptr)); },
         "!NotImplementedError: array/bytes required on right side"},
        {[&] { return qn_obj_subscr(bytearray_obj("abc"), i(1), i(256)); },
         "!OverflowError: value must fit in 1 byte(s)"},
    };
    // The refused stores must also leave roots_[0] unchanged, because the checks after this loop
    // go on from its original four elements.
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.run), c.want);
    }
    // Index -4 on four elements is the first one, so 10 becomes 11.
    qn_obj_subscr(roots_[0], i(-4), i(11));
    // Growing, shrinking and same-size slice stores; the last from itself.
    qn_obj_subscr(roots_[0], slice(i(1), i(2)), array_of("I", {i(21), i(22), i(23)}));
    EXPECT_EQ(repr_of(roots_[0]), "array('i', [11, 21, 22, 23, 30, 40])");
    qn_obj_subscr(roots_[0], slice(i(0), i(3)), array_of("i", {}));
    EXPECT_EQ(repr_of(roots_[0]), "array('i', [23, 30, 40])");
    // The empty range at index 1 makes this an insertion of the array into itself. The tail moves
    // while the same storage is the source, so the result is right only if the old elements 23,
    // 30, 40 are still what gets copied.
    qn_obj_subscr(roots_[0], slice(i(1), i(1)), roots_[0]);
    EXPECT_EQ(repr_of(roots_[0]), "array('i', [23, 23, 30, 40, 30, 40])");
    // The right-hand side is evaluated first and holds the last two elements, which then replace
    // all six.
    qn_obj_subscr(roots_[0], slice(i(0), i(6)), qn_obj_subscr(roots_[0], slice(i(4), i(6)), QN_OBJ_SENTINEL));
    EXPECT_EQ(repr_of(roots_[0]), "array('i', [30, 40])");
    roots_[1] = bytearray_obj("hello");
    // The stop of -1 counts from the end and becomes 4, so "ell" is replaced by "ipp" without a
    // change in length.
    qn_obj_subscr(roots_[1], slice(i(1), i(-1)), bytes_obj("ipp"));
    EXPECT_EQ(repr_of(roots_[1]), "bytearray(b'hippo')");
    // A stop beyond the end is clamped to the length: 5 to 99 becomes the empty range at 5, and
    // the store acts as an append.
    qn_obj_subscr(roots_[1], slice(i(5), i(99)), bytes_obj("!"));
    EXPECT_EQ(repr_of(roots_[1]), "bytearray(b'hippo!')");
    // A slice store from a view of the same storage.
    roots_[2] = make(&qn_type_memoryview, {roots_[1]});
    // The source is the window "hip" over the very bytes that have to move up by three. It must be
    // read as it was before the move to give "hip" followed by "hippo!".
    qn_obj_subscr(roots_[1], slice(i(0), i(0)), qn_obj_subscr(roots_[2], slice(i(0), i(3)), QN_OBJ_SENTINEL));
    EXPECT_EQ(repr_of(roots_[1]), "bytearray(b'hiphippo!')");
}

TEST_F(ArrayTest, IterationAndLength) {
    roots_[0] = array_of("h", {i(-1), i(2)});
    EXPECT_EQ(qn_obj_len(roots_[0]), i(2));
    EXPECT_FALSE(qn_obj_is_true(make(&qn_type_bytearray, {})));
    // Both iterators in this test are given this buffer, so the first must be finished with before
    // the second is requested, and buf must outlive them both.
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(roots_[0], &buf);
    EXPECT_EQ(qn_iternext(it), i(-1));
    // Shrinking the array ends the iteration early instead of reading beyond it.
    qn_obj_subscr(roots_[0], slice(i(0), qn_const_none), array_of("h", {}));
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
    roots_[1] = bytearray_obj("abcd");
    // The view starts at byte 2 of the bytearray, so iteration must add the offset to each index
    // and stop after the view's own 2 elements rather than the storage's 4.
    roots_[2] = qn_obj_subscr(make(&qn_type_memoryview, {roots_[1]}), slice(i(2), qn_const_none), QN_OBJ_SENTINEL);
    it = qn_getiter(roots_[2], &buf);
    EXPECT_EQ(qn_iternext(it), i('c'));
    EXPECT_EQ(qn_iternext(it), i('d'));
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
}

TEST_F(ArrayTest, MemoryviewsShareStorage) {
    // A view of bytes is read-only and its slices share storage.
    roots_[0] = bytes_obj("abcd");
    roots_[1] = make(&qn_type_memoryview, {roots_[0]});
    roots_[2] = qn_obj_subscr(roots_[1], slice(i(1), i(3)), QN_OBJ_SENTINEL);
    // A slice of a view keeps the same items pointer and records its start in free. Element 0 of
    // the slice is therefore at offset 1, which is 'b'.
    EXPECT_EQ(rec(roots_[2])->items, rec(roots_[1])->items);
    EXPECT_EQ(rec(roots_[2])->free, 1u);
    EXPECT_EQ(qn_obj_subscr(roots_[2], i(0), QN_OBJ_SENTINEL), i('b'));
    EXPECT_EQ(result_of([&] { return qn_obj_subscr(roots_[2], i(0), i(1)); }),
              "!TypeError: 'memoryview' object doesn't support item assignment");
    EXPECT_EQ(result_of([&] { return qn_obj_subscr(roots_[2], slice(i(0), i(1)), bytes_obj("x")); }),
              "!TypeError: 'memoryview' object doesn't support item assignment");
    qn_buffer_info_t info;
    // Asking for a writable buffer must fail as well, or code that writes through the buffer
    // interface could change an immutable bytes object.
    EXPECT_FALSE(qn_get_buffer(roots_[2], &info, QN_BUFFER_WRITE));
    EXPECT_TRUE(qn_obj_equal(qn_obj_new_bytes((const uint8_t *)"bc", 2), roots_[2]));
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {roots_[2]})), "b'bc'");

    // A view of a bytearray writes through; a view of a view keeps the
    // storage and offset.
    roots_[0] = bytearray_obj("abcdef");
    roots_[1] = qn_obj_subscr(make(&qn_type_memoryview, {roots_[0]}), slice(i(2), qn_const_none), QN_OBJ_SENTINEL);
    // The new view copies the offset 2 of the view it is made from, so it refers straight to the
    // bytearray's storage.
    roots_[2] = make(&qn_type_memoryview, {roots_[1]});
    EXPECT_EQ(rec(roots_[2])->free, 2u);
    // Indexes are relative to the view: element 0 is byte 2 of the bytearray, and the slice 2 to 4
    // on the next line covers bytes 4 and 5.
    qn_obj_subscr(roots_[2], i(0), i('X'));
    qn_obj_subscr(roots_[2], slice(i(2), i(4)), bytes_obj("YZ"));
    EXPECT_EQ(repr_of(roots_[0]), "bytearray(b'abXdYZ')");
    // A view can't resize the storage it shares, so a slice store needs a source of exactly the
    // same length; here one byte is offered for two.
    EXPECT_EQ(result_of([&] { return qn_obj_subscr(roots_[2], slice(i(0), i(2)), bytes_obj("x")); }),
              "!ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(qn_obj_len(roots_[2]), i(4));
}

TEST_F(ArrayTest, CastKeepsBytesAndOffsetsExact) {
    roots_[0] = make(&qn_type_bytearray, {i(8)});
    roots_[1] = make(&qn_type_memoryview, {roots_[0]});
    roots_[2] = call_method(roots_[1], "cast", {str_obj("I")});
    EXPECT_EQ(qn_obj_len(roots_[2]), i(2));
    // Element 1 of the int view covers bytes 4 to 7, so only the second half of the bytearray
    // changes.
    qn_obj_subscr(roots_[2], i(1), qn_obj_new_int_from_ull(0xFFFFFFFFu));
    EXPECT_EQ(repr_of(roots_[0]), "bytearray(b'\\x00\\x00\\x00\\x00\\xff\\xff\\xff\\xff')");
    // A slice at byte 4 casts to offset 1 and back to byte offset 4.
    roots_[3] = call_method(qn_obj_subscr(roots_[1], slice(i(4), qn_const_none), QN_OBJ_SENTINEL), "cast",
                            {str_obj("h")});
    // The offset is counted in elements of the new code: byte 4 over 2-byte elements gives 2. The
    // cast back to 'B' multiplies it again, 2 * 2 = 4.
    EXPECT_EQ(rec(roots_[3])->free, 2u);
    EXPECT_EQ(qn_obj_subscr(roots_[3], i(0), QN_OBJ_SENTINEL), i(-1));
    roots_[3] = call_method(roots_[3], "cast", {str_obj("B")});
    EXPECT_EQ(rec(roots_[3])->free, 4u);
    struct {
        std::function<qn_obj_t()> run;
        const char *want;
    } cases[] = {
        {[&] { return call_method(qn_obj_subscr(roots_[1], slice(i(0), i(3)), QN_OBJ_SENTINEL), "cast",
                                  {str_obj("h")}); },
         "!TypeError: memoryview: length is not a multiple of itemsize"},
        // Bytes 1..4 are a whole int but begin inside one.
        {[&] { return call_method(qn_obj_subscr(roots_[1], slice(i(1), i(5)), QN_OBJ_SENTINEL), "cast",
                                  {str_obj("I")}); },
         "!TypeError: memoryview: offset is not a multiple of itemsize"},
        {[&] { return call_method(roots_[1], "cast", {str_obj("x")}); }, "!ValueError: bad typecode"},
    };
    // The offset is held in whole elements, so both the length and the start must divide by the
    // new size. Three bytes fail the first rule for 'h', and a start at byte 1 fails the second
    // for 'I' although the length of 4 is right.
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.run), c.want);
    }
}

TEST_F(ArrayTest, ViewOffsetsBeyondTheRecordAreRefused) {
    // Large views over memory outside the heap; only their bounds are used.
    static uint8_t outside[16];
    // The view claims 2**25 bytes while the array behind it has 16, so this test must not load or
    // store an element through it.
    roots_[0] = qn_obj_new_memoryview('B', (size_t)1 << 25, outside);
    EXPECT_EQ(result_of([&] {
        return qn_obj_subscr(roots_[0], slice(i((1 << 24) + 1), qn_const_none), QN_OBJ_SENTINEL);
    }), "!OverflowError: memoryview offset too large");
    // The start 2**24 - 4 is still accepted, and being a multiple of 4 it can be cast to ints,
    // where it becomes (2**24 - 4) / 4 = 2**22 - 1.
    roots_[1] = qn_obj_subscr(roots_[0], slice(i((1 << 24) - 4), qn_const_none), QN_OBJ_SENTINEL);
    EXPECT_EQ(rec(roots_[1])->free, ((size_t)1 << 24) - 4);
    roots_[2] = call_method(roots_[1], "cast", {str_obj("I")});
    EXPECT_EQ(rec(roots_[2])->free, ((size_t)1 << 22) - 1);
    // One element further the offset is still held as ints but not as bytes.
    roots_[3] = qn_obj_subscr(roots_[2], slice(i(1), qn_const_none), QN_OBJ_SENTINEL);
    // The offset is now 2**22 ints. As bytes that is 2**22 * 4 = 2**24, which is too large, so the
    // cast must check the offset after scaling it.
    EXPECT_EQ(result_of([&] { return call_method(roots_[3], "cast", {str_obj("B")}); }),
              "!OverflowError: memoryview offset too large");
}

// Views made before an array grew or shrank keep valid storage: the block
// they point to is neither freed nor given to anything else.
TEST_F(ArrayTest, ViewsOutliveResizes) {
    roots_[0] = bytearray_obj("abcd");
    roots_[1] = make(&qn_type_memoryview, {roots_[0]});
    // Two hundred appends take the bytearray far beyond its first 4 bytes, so its storage has to
    // grow many times while the view still refers to the original block.
    for (int k = 0; k < 200; ++k) {
        call_method(roots_[0], "append", {i(k & 0x7F)});
    }
    // Dropping the first 200 of 204 bytes leaves the 4 that are counted below.
    qn_obj_subscr(roots_[0], slice(i(0), i(200)), bytes_obj(""));
    for (int k = 0; k < 4; ++k) {
        // These writes go to the view's own block and give it contents that are easily told apart
        // from the filler bytes allocated later.
        qn_obj_subscr(roots_[1], i(k), i(0xA0 + k));
    }
    // The collection runs when the view may be the only thing still referring to the old block, so
    // the view alone has to keep it alive.
    gc_collect();
    // Fill the heap's freed blocks; a block the view lost would be reused.
    for (int k = 0; k < 64; ++k) {
        roots_[2] = qn_obj_new_bytes((const uint8_t *)"UUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUU", 32);
    }
    // If the block had been reused, the filler 'U' would show here in place of a0 to a3.
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {roots_[1]})), "b'\\xa0\\xa1\\xa2\\xa3'");
    EXPECT_EQ(qn_obj_len(roots_[0]), i(4));
    EXPECT_EQ(gc_validate(), GC_VALID);

    // Shrinking in place leaves the view's bytes inside the array's block.
    roots_[0] = array_of("h", {i(1), i(2), i(3)});
    roots_[1] = make(&qn_type_memoryview, {roots_[0]});
    // Removing the first two elements moves 3 to the front of the same block. The array's length
    // drops to 1, while the view still covers three elements.
    qn_obj_subscr(roots_[0], slice(i(0), i(2)), array_of("h", {}));
    // Element 2 of the view now lies past the array's length, so the array's repr does not change.
    // Element 0 is still shared, and the store of 7 below shows up in both.
    qn_obj_subscr(roots_[1], i(2), i(9));
    EXPECT_EQ(repr_of(roots_[0]), "array('h', [3])");
    qn_obj_subscr(roots_[1], i(0), i(7));
    EXPECT_EQ(repr_of(roots_[0]), "array('h', [7])");
    // Growing to 100 elements must not alter the view, which keeps its length of 3.
    op(QN_BINARY_OP_INPLACE_MULTIPLY, roots_[0], i(100));
    EXPECT_EQ(qn_obj_len(roots_[1]), i(3));
    EXPECT_EQ(gc_validate(), GC_VALID);
}

TEST_F(ArrayTest, BytearrayKeepsTheStringMethods) {
    roots_[0] = bytearray_obj("a,b");
    // The pieces take the type of the receiver, bytearray, even though the separator is bytes.
    EXPECT_EQ(repr_of(call_method(roots_[0], "split", {bytes_obj(",")})), "[bytearray(b'a'), bytearray(b'b')]");
    EXPECT_EQ(repr_of(call_method(roots_[0], "decode", {})), "'a,b'");
    EXPECT_EQ(repr_of(call_method(roots_[0], "upper", {})), "bytearray(b'A,B')");
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {roots_[0]})), "b'a,b'");
    // The mutating append belongs to bytearray and must not be reachable from bytes; in the same
    // way hex is refused on str below.
    EXPECT_EQ(result_of([&] { return call_method(bytes_obj("a"), "append", {i(1)}); }),
              "!AttributeError: 'bytes' object has no attribute 'append'");
    EXPECT_EQ(result_of([&] { return call_method(str_obj("a"), "hex", {}); }),
              "!AttributeError: 'str' object has no attribute 'hex'");
    EXPECT_EQ(repr_of(call_method(str_obj("a-b"), "split", {str_obj("-")})), "['a', 'b']");
}

TEST_F(ArrayTest, TheArrayModule) {
    qn_obj_t name = qn_load_attr((qn_obj_t)&qn_module_array, QN_QSTR___name__);
    EXPECT_EQ(str_text(name), "array");
    // The module's attribute must be the same type object that the other tests construct from, not
    // a copy or a wrapper.
    EXPECT_EQ(qn_load_attr((qn_obj_t)&qn_module_array, QN_QSTR_array), (qn_obj_t)&qn_type_array);
}

}  // namespace
