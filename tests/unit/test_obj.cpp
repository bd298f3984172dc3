// The object word's encodings and the generic operations.
#include <cmath>
#include <cstring>

#include "tests/unit/vm_fixture.h"

namespace {

// Pins down how values are packed into one object word and how the generic operations treat them.
// The ObjectWord tests run without the VM fixture and compare words, types and float bit patterns
// with fixed tables. The GenericOps tests use the fixture and call equality, arithmetic, truth,
// subscripts, conversion, printing and hashing on small sets of values. Where an operation must
// fail, catch_raise returns the exception and its printed text is compared, so the wording of
// those messages is part of what is tested.
struct WordCase {
    const char *what;
    qn_obj_t word;
    const qn_obj_type_t *type;
};

TEST(ObjectWord, TableOfWordsAndTheirTypes) {
    const WordCase cases[] = {
        {"0", qn_obj_new_small_int(0), &qn_type_int},
        {"1", qn_obj_new_small_int(1), &qn_type_int},
        {"-2^30", qn_obj_new_small_int(-(1 << 30)), &qn_type_int},
        {"2^30-1", qn_obj_new_small_int((1 << 30) - 1), &qn_type_int},
        {"None", qn_const_none, &qn_type_NoneType},
        {"False", qn_const_false, &qn_type_bool},
        {"True", qn_const_true, &qn_type_bool},
        {"empty interned string", qn_obj_new_qstr(QN_QSTR_), &qn_type_str},
        {"interned append", qn_obj_new_qstr(QN_QSTR_append), &qn_type_str},
        {"0.0", qn_obj_new_float(0.0f), &qn_type_float},
        {"1.0", qn_obj_new_float(1.0f), &qn_type_float},
        {"inf", qn_obj_new_float(INFINITY), &qn_type_float},
        {"-inf", qn_obj_new_float(-INFINITY), &qn_type_float},
        {"nan", qn_obj_new_float(NAN), &qn_type_float},
    };
    // The label is added to the failure message, since the word alone would not tell which row
    // went wrong.
    for (const WordCase &c : cases) {
        EXPECT_EQ(qn_obj_get_type(c.word), c.type) << c.what;
    }
    // The fixed words.
    EXPECT_EQ(qn_const_none, 0x0Eu);
    // In the low four bits the three constants hold 0xE, while the interned string below, 0x16,
    // holds 0x6. Bit 3 is what separates the two kinds.
    EXPECT_EQ(qn_const_false, 0x1Eu);
    EXPECT_EQ(qn_const_true, 0x3Eu);
    EXPECT_EQ(qn_obj_new_qstr(QN_QSTR_), 0x16u);
    // A small integer n is stored as 2n + 1: 1 becomes 3 and 0 becomes 1. The set lowest bit marks
    // the kind.
    EXPECT_EQ(qn_obj_new_small_int(1), 0x3u);
    EXPECT_EQ(qn_obj_new_small_int(0), 0x1u);
    // The ends of the range: -2^30 becomes -2^31 + 1, which still fits in 32 bits, and decoding
    // must bring the sign back.
    EXPECT_EQ(qn_obj_small_int_value(qn_obj_new_small_int(-(1 << 30))), -(1 << 30));
    EXPECT_EQ(qn_obj_small_int_value(qn_obj_new_small_int((1 << 30) - 1)), (1 << 30) - 1);
    // One step past either end no longer fits, since doubling 2^30 already gives 2^31, beyond a
    // signed 32-bit word.
    EXPECT_FALSE(qn_small_int_fits(1 << 30));
    EXPECT_FALSE(qn_small_int_fits(-(1 << 30) - 1));
}

TEST(ObjectWord, FloatBoxing) {
    // The words follow from adding 0x80800000 to the float's bits modulo 2^32, with the two lowest
    // bits replaced by binary 10. For 1.0 that is 0x3F800000 + 0x80800000 = 0xC0000000, stored as
    // 0xC0000002. For infinity, 0x7F800000 + 0x80800000 wraps to 0, stored as 2.
    struct {
        float value;
        qn_obj_t word;
    } boxed[] = {
        {0.0f, 0x80800002u},
        {1.0f, 0xC0000002u},
        {INFINITY, 0x00000002u},
        {-INFINITY, 0x80000002u},
    };
    for (auto &b : boxed) {
        EXPECT_EQ(qn_obj_new_float(b.value), b.word) << b.value;
        // Compared as bits, so that the sign of zero or an altered mantissa could not slip through
        // a float comparison.
        EXPECT_EQ(qn_float_bits(qn_obj_float_get(b.word)), qn_float_bits(b.value));
    }
    // Every NaN, whatever its sign and payload, boxes to one word that
    // decodes to the quiet NaN.
    for (uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FBFFFFFu, 0xFFFFFFFFu, 0x7FC12345u}) {
        EXPECT_EQ(qn_obj_new_float(qn_float_from_bits(bits)), 0x00400002u) << std::hex << bits;
    }
    EXPECT_EQ(qn_float_bits(qn_obj_float_get(0x00400002u)), 0x7FC00000u);
    // The two lowest mantissa bits come back as a copy of the next two.
    struct {
        // For example 0x3DCCCCCD ends in binary 1101. Boxing drops the last two bits, leaving 11
        // above them, and decoding copies that pair down, which gives 1111 and so 0x3DCCCCCF.
        // 0x3F800004 ends in 0100, where the pair is 01, so it comes back ending in 0101.
        uint32_t in, out;
    } mantissa[] = {
        {0x3DCCCCCDu, 0x3DCCCCCFu},
        {0x3DCCCCCCu, 0x3DCCCCCFu},
        {0x3DCCCCCFu, 0x3DCCCCCFu},
        {0x3F800003u, 0x3F800000u},
        {0x3F800004u, 0x3F800005u},
    };
    for (auto &m : mantissa) {
        EXPECT_EQ(qn_float_bits(qn_obj_float_get(qn_obj_new_float(qn_float_from_bits(m.in)))), m.out) << std::hex << m.in;
    }
    // No finite or infinite float word has the interned-string or immediate
    // pattern, so every one decodes as a float.
    for (uint64_t bits = 0; bits < (1ull << 32); bits += 0x10001) {
        // The step 0x10001 gives 65536 samples whose upper and lower halves are equal, from 0 up
        // to 0xFFFFFFFF. The counter has 64 bits because a 32-bit one would wrap after the last
        // sample and the loop would not end.
        float f = qn_float_from_bits((uint32_t)bits);
        qn_obj_t w = qn_obj_new_float(f);
        ASSERT_TRUE(qn_obj_is_float(w)) << std::hex << bits;
        ASSERT_FALSE(qn_obj_is_qstr(w) || qn_obj_is_immediate(w) || qn_obj_is_small_int(w) || qn_obj_is_obj(w));
    }
}

TEST(ObjectWord, TypeObjectSlotsAreConstantData) {
    // The index bytes of a built-in type are computed at compile time and
    // name only the slots it has.
    EXPECT_TRUE(QN_OBJ_TYPE_HAS_SLOT(&qn_type_tuple, print));
    EXPECT_TRUE(QN_OBJ_TYPE_HAS_SLOT(&qn_type_tuple, iter));
    EXPECT_FALSE(QN_OBJ_TYPE_HAS_SLOT(&qn_type_tuple, call));
    // Positions count from 1. Giving tuple another slot ahead of one of these would shift the
    // numbers, and these lines would have to follow.
    EXPECT_EQ(qn_type_tuple.slot_index_print, 1);
    EXPECT_EQ(qn_type_tuple.slot_index_unary_op, 2);
    EXPECT_EQ(qn_type_tuple.slot_index_iter, 3);
    EXPECT_EQ(qn_type_ValueError.base.type, &qn_type_type);
    // The parent of an exception type is kept in a slot, so it is fetched with the slot macro and
    // not as a plain field.
    EXPECT_EQ(QN_OBJ_TYPE_GET_SLOT(&qn_type_ValueError, parent), &qn_type_Exception);
}

class GenericOps : public VmTest {};

TEST_F(GenericOps, EqualityRules) {
    // Both sides of the first case are this very word, so an identity shortcut would wrongly
    // answer true for it.
    qn_obj_t nan = qn_obj_new_float(NAN);
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    qn_obj_t bytes = qn_obj_new_bytes((const uint8_t *)"abc", 3);
    qn_obj_t str = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"abc", 3);
    // The same text as str in another representation. The two words differ, so equality has to
    // compare contents.
    qn_obj_t interned = qn_obj_new_qstr(qstr_from_str("abc"));
    struct {
        const char *what;
        qn_obj_t a, b;
        bool equal;
    } cases[] = {
        {"nan == nan (the float is always asked)", nan, nan, false},
        {"list == itself without asking", list, list, true},
        {"str is never bytes", str, bytes, false},
        {"str object and interned text", str, interned, true},
        {"1 == 1.0 through the reversed pass", qn_obj_new_small_int(1), qn_obj_new_float(1.0f), true},
        {"1.0 == 1", qn_obj_new_float(1.0f), qn_obj_new_small_int(1), true},
        {"1 == 2", qn_obj_new_small_int(1), qn_obj_new_small_int(2), false},
        {"True == 1 (booleans compute as 0 and 1)", qn_const_true, qn_obj_new_small_int(1), true},
        {"1 == True", qn_obj_new_small_int(1), qn_const_true, true},
        {"False == 0.0", qn_const_false, qn_obj_new_float(0.0f), true},
        {"None == None", qn_const_none, qn_const_none, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qn_obj_equal(c.a, c.b), c.equal) << c.what;
        // The not-equal operation must give the opposite answer as a bool object, and it goes
        // through its own entry point.
        EXPECT_EQ(qn_obj_equal_not_equal(QN_BINARY_OP_NOT_EQUAL, c.a, c.b), qn_obj_new_bool(!c.equal)) << c.what;
    }
}

TEST_F(GenericOps, BooleansComputeAsZeroAndOne) {
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, qn_const_true, qn_obj_new_small_int(1)), qn_obj_new_small_int(2));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, qn_obj_new_small_int(1), qn_const_true), qn_obj_new_small_int(2));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MULTIPLY, qn_const_true, qn_const_false), qn_obj_new_small_int(0));
    // True counts as 1, so its negation is the integer -1 and not a boolean.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_NEGATIVE, qn_const_true), qn_obj_new_small_int(-1));
}

TEST_F(GenericOps, TruthAndLength) {
    qn_obj_t empty_tuple = qn_const_empty_tuple;
    qn_obj_t none = qn_const_none;
    // Holds one None, which is itself false. The tuple is true all the same, because its length
    // decides and not its contents.
    qn_obj_t one = qn_obj_new_tuple(1, &none);
    EXPECT_FALSE(qn_obj_is_true(qn_const_none));
    EXPECT_FALSE(qn_obj_is_true(qn_obj_new_small_int(0)));
    EXPECT_TRUE(qn_obj_is_true(qn_obj_new_small_int(-1)));
    EXPECT_FALSE(qn_obj_is_true(empty_tuple));
    EXPECT_TRUE(qn_obj_is_true(one));
    EXPECT_FALSE(qn_obj_is_true(qn_obj_new_qstr(QN_QSTR_)));
    // An object with neither a truth operation nor a length is true.
    EXPECT_TRUE(qn_obj_is_true((qn_obj_t)&qn_type_int));
    EXPECT_TRUE(qn_obj_is_true(qn_const_ellipsis));
    // The length comes back as an object, here a small integer, not as a plain C number.
    EXPECT_EQ(qn_obj_len(one), qn_obj_new_small_int(1));
    qn_obj_t raised = catch_raise([] { qn_obj_len(qn_const_none); });
    ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_TypeError));
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "object of type 'NoneType' has no len()");
    // Booleans have no length, although they compute as 0 and 1.
    EXPECT_EQ(qn_obj_len_maybe(qn_const_true), QN_OBJ_NULL);
}

// The third argument of qn_obj_subscr selects the operation: QN_OBJ_SENTINEL reads, QN_OBJ_NULL
// deletes and another value is assigned. An int supports none of them, so the message shows which
// path was taken.
TEST_F(GenericOps, SubscriptErrorsNameTheOperation) {
    struct {
        qn_obj_t value;
        const char *message;
    } cases[] = {
        {QN_OBJ_SENTINEL, "'int' object isn't subscriptable"},
        {qn_const_none, "'int' object doesn't support item assignment"},
        {QN_OBJ_NULL, "'int' object doesn't support item deletion"},
    };
    for (auto &c : cases) {
        qn_obj_t value = c.value;
        qn_obj_t raised = catch_raise([value] { qn_obj_subscr(qn_obj_new_small_int(3), qn_obj_new_small_int(0), value); });
        EXPECT_EQ(print_to_string(raised, PRINT_STR), c.message);
    }
}

// A negative index counts from the end: with length 3, -1 becomes 2 and -4 becomes -1, which is
// out of range. For a slice bound the result is clamped to 0..len instead, so -5 gives 0 and 5
// gives 3. The upper limit is len itself because a slice end lies one past the last item.
TEST_F(GenericOps, IndexNormalisation) {
    struct {
        qn_int_t index;
        size_t len;
        bool is_slice;
        qn_int_t expected;  // -1: IndexError
    } cases[] = {
        {0, 3, false, 0}, {2, 3, false, 2}, {-1, 3, false, 2}, {-3, 3, false, 0},
        {3, 3, false, -1}, {-4, 3, false, -1}, {0, 0, false, -1},
        {5, 3, true, 3}, {-5, 3, true, 0}, {-1, 3, true, 2}, {0, 0, true, 0},
    };
    for (auto &c : cases) {
        // Filled in through the capture by reference. It keeps the value 0 when the call raises,
        // so it is read only in the branch without an exception.
        size_t result = 0;
        qn_obj_t raised = catch_raise([&] {
            result = qn_get_index(&qn_type_tuple, c.len, qn_obj_new_small_int(c.index), c.is_slice);
        });
        if (c.expected < 0) {
            ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_IndexError)) << c.index;
            EXPECT_EQ(print_to_string(raised, PRINT_STR), "index out of range");
        } else {
            // catch_raise returns QN_OBJ_NULL when nothing was raised. The ASSERT keeps an
            // unexpected exception from being judged by the unset result.
            ASSERT_EQ(raised, QN_OBJ_NULL) << c.index;
            EXPECT_EQ(result, (size_t)c.expected) << c.index;
        }
    }
    // The type passed first supplies the word "tuple" in the message; no tuple object takes part.
    qn_obj_t raised = catch_raise([] { qn_get_index(&qn_type_tuple, 3, qn_const_none, false); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "tuple indices must be integers, not NoneType");
}

TEST_F(GenericOps, ConversionsAndArrays) {
    qn_int_t i = 0;
    EXPECT_TRUE(qn_obj_get_int_maybe(qn_const_true, &i));
    EXPECT_EQ(i, 1);
    // The maybe forms report failure by returning false, where qn_obj_get_int and qn_obj_get_float
    // raise for the same kind of input.
    EXPECT_FALSE(qn_obj_get_int_maybe(qn_const_none, &i));
    qn_obj_t raised = catch_raise([] { qn_obj_get_int(qn_const_none); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "can't convert NoneType to int");
    qn_float_t f = 0;
    EXPECT_TRUE(qn_obj_get_float_maybe(qn_obj_new_small_int(-7), &f));
    EXPECT_EQ(f, -7.0f);
    raised = catch_raise([] { qn_obj_get_float(qn_obj_new_qstr(QN_QSTR_append)); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "can't convert str to float");

    qn_obj_t items[2] = {qn_obj_new_small_int(1), qn_obj_new_small_int(2)};
    qn_obj_t tuple = qn_obj_new_tuple(2, items);
    qn_obj_t *got;
    // Hands out a pointer to the items and checks the length on the way, so the caller can index
    // up to the number it asked for.
    qn_obj_get_array_fixed_n(tuple, 2, &got);
    EXPECT_EQ(got[1], items[1]);
    raised = catch_raise([tuple] {
        qn_obj_t *unused;
        qn_obj_get_array_fixed_n(tuple, 3, &unused);
    });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "requested length 3 but object has length 2");
    // The form without a fixed length reports the count through n and still accepts nothing but a
    // tuple or list.
    raised = catch_raise([] {
        size_t n;
        qn_obj_t *unused;
        qn_obj_get_array(qn_const_none, &n, &unused);
    });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "object 'NoneType' isn't a tuple or list");
}

TEST_F(GenericOps, PrintingOfCoreValues) {
    qn_obj_t items[3] = {qn_const_none, qn_const_true, qn_obj_new_small_int(-5)};
    EXPECT_EQ(print_to_string(qn_obj_new_tuple(3, items), PRINT_REPR), "(None, True, -5)");
    // Reuses the array with a count of 1. The comma after the single item is what makes the text a
    // tuple and not a parenthesised value.
    EXPECT_EQ(print_to_string(qn_obj_new_tuple(1, items), PRINT_REPR), "(None,)");
    // JSON has no tuples, so the same object prints as an array, with null and true in the JSON
    // spelling.
    EXPECT_EQ(print_to_string(qn_obj_new_tuple(3, items), PRINT_JSON), "[null, true, -5]");
    EXPECT_EQ(print_to_string(qn_const_ellipsis, PRINT_REPR), "Ellipsis");
    EXPECT_EQ(print_to_string((qn_obj_t)&qn_type_ValueError, PRINT_REPR), "<class 'ValueError'>");
    // Printing itself raises here, so the call sits inside catch_raise and no text is returned.
    qn_obj_t raised = catch_raise([] { print_to_string((qn_obj_t)&qn_type_int, PRINT_JSON); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "can't convert type to json");
}

TEST_F(GenericOps, HashRules) {
    // A small integer is its own hash, negative values included.
    EXPECT_EQ(qn_obj_hash(qn_obj_new_small_int(-9)), qn_obj_new_small_int(-9));
    qn_obj_t interned = qn_obj_new_qstr(QN_QSTR_append);
    // The expected value is computed from the text's 6 bytes, without the terminating zero, and
    // narrowed to a small integer in the same way as the result.
    EXPECT_EQ(qn_obj_hash(interned), qn_obj_new_small_int((qn_int_t)qn_str_full_hash((const uint8_t *)"append", 6)));
    // A str object hashes like the interned text it spells.
    qn_obj_t copy = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"append", 6);
    EXPECT_EQ(qn_obj_hash(copy), qn_obj_hash(interned));
    // A type without any unary operation hashes by identity.
    qn_obj_t ellipsis = qn_const_ellipsis;
    // The identity used is the object word itself, taken as an integer.
    EXPECT_EQ(qn_obj_hash(ellipsis), qn_obj_new_small_int((qn_int_t)ellipsis));
    // A type that has one but refuses HASH is unhashable.
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    qn_obj_t raised = catch_raise([list] { qn_obj_hash(list); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "unhashable type: 'list'");
}

}  // namespace
