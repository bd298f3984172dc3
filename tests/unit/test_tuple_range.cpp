// Tuples, ranges and slices, str and bytes sliced by slice objects, and the
// faults mended in ranges: lengths, items and slices of long ranges
// computed without wrapping.
#include <climits>

#include "tests/unit/seq_fixture.h"

namespace {

TEST_F(SeqTest, TupleConstructionPrintingAndHash) {
    // EXPECT_EQ on two objects compares identity, not Python equality, so this demands the shared
    // empty tuple itself. Checks on printed contents go through text() instead.
    EXPECT_EQ(make(&qn_type_tuple, {}), qn_const_empty_tuple);
    roots_[0] = int_tuple({1, 2});
    // A tuple is immutable, so converting one returns the same object without a copy.
    EXPECT_EQ(make(&qn_type_tuple, {roots_[0]}), roots_[0]);
    EXPECT_EQ(text(make(&qn_type_tuple, {int_list({1, 2})})), "(1, 2)");
    // Iterables of unknown length are collected into a growing array.
    EXPECT_EQ(text(make(&qn_type_tuple, {str_obj("abcdefghij")})),
              "('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j')");
    // The length is unknown until iteration ends, yet an iterable that yields nothing must still
    // give the shared empty tuple.
    EXPECT_EQ(make(&qn_type_tuple, {str_obj("")}), qn_const_empty_tuple);
    EXPECT_EQ(result_of([&] { return make(&qn_type_tuple, {int_obj(1)}); }), "!TypeError");

    EXPECT_EQ(text(int_tuple({1})), "(1,)");
    EXPECT_EQ(text(qn_const_empty_tuple), "()");
    // JSON has no tuples, so they print as arrays, without the trailing comma that Python needs
    // for a single item.
    EXPECT_EQ(print_to_string(int_tuple({1}), PRINT_JSON), "[1]");
    EXPECT_EQ(print_to_string(int_tuple({1, 2}), PRINT_JSON), "[1, 2]");

    roots_[0] = int_tuple({1, 2, 3});
    roots_[1] = int_tuple({1, 2, 3});
    EXPECT_EQ(qn_obj_hash(roots_[0]), qn_obj_hash(roots_[1]));
    EXPECT_NE(qn_obj_hash(roots_[0]), qn_obj_hash(int_tuple({1, 2, 4})));
    // Positions count: swapped items and equal sums hash apart.
    EXPECT_NE(qn_obj_hash(int_tuple({1, 2})), qn_obj_hash(int_tuple({2, 1})));
    EXPECT_NE(qn_obj_hash(int_tuple({0, 3})), qn_obj_hash(int_tuple({1, 2})));
    // Two separate but equal tuples are each wrapped twice, giving (((1, 2, 3),),) on both sides.
    // Equal hashes here show that hashing goes down into the items and does not use their
    // addresses.
    roots_[2] = qn_obj_new_tuple(1, &roots_[0]);
    roots_[2] = qn_obj_new_tuple(1, &roots_[2]);
    roots_[3] = qn_obj_new_tuple(1, &roots_[1]);
    EXPECT_EQ(qn_obj_hash(roots_[2]), qn_obj_hash(qn_obj_new_tuple(1, &roots_[3])));
    roots_[2] = int_list({});
    // A tuple is only as hashable as its items, so a list inside it raises.
    EXPECT_EQ(result_of([&] { return qn_obj_hash(qn_obj_new_tuple(1, &roots_[2])); }), "!TypeError");
}

TEST_F(SeqTest, TupleOperatorsSubscriptsAndMethods) {
    roots_[0] = int_tuple({1, 2});
    EXPECT_EQ(text(binop(QN_BINARY_OP_ADD, roots_[0], int_tuple({3}))), "(1, 2, 3)");
    EXPECT_EQ(binop(QN_BINARY_OP_ADD, qn_const_empty_tuple, qn_const_empty_tuple), qn_const_empty_tuple);
    EXPECT_EQ(result_of([&] { return binop(QN_BINARY_OP_ADD, roots_[0], int_list({3})); }), "!TypeError");
    // In-place add builds a new tuple, and the next line confirms that the left operand still has
    // two items.
    EXPECT_EQ(text(binop(QN_BINARY_OP_INPLACE_ADD, roots_[0], int_tuple({3}))), "(1, 2, 3)");
    EXPECT_EQ(text(roots_[0]), "(1, 2)");
    EXPECT_EQ(text(binop(QN_BINARY_OP_MULTIPLY, roots_[0], int_obj(3))), "(1, 2, 1, 2, 1, 2)");
    EXPECT_EQ(text(binop(QN_BINARY_OP_MULTIPLY, int_obj(2), roots_[0])), "(1, 2, 1, 2)");
    EXPECT_EQ(binop(QN_BINARY_OP_INPLACE_MULTIPLY, roots_[0], int_obj(0)), qn_const_empty_tuple);
    EXPECT_EQ(binop(QN_BINARY_OP_MULTIPLY, roots_[0], int_obj(-5)), qn_const_empty_tuple);
    // Two items times the largest small int is too large a result, and it must be reported rather
    // than wrapped into a small allocation.
    EXPECT_EQ(result_of([&] { return binop(QN_BINARY_OP_MULTIPLY, roots_[0], int_obj(QN_SMALL_INT_MAX)); }),
              "!OverflowError");
    // When one tuple is a prefix of the other, the shorter one is less. In the next check the
    // second items decide: 2 is below 3, so >= is false.
    EXPECT_EQ(binop(QN_BINARY_OP_LESS, roots_[0], int_tuple({1, 2, 0})), qn_const_true);
    EXPECT_EQ(binop(QN_BINARY_OP_MORE_EQUAL, roots_[0], int_tuple({1, 3})), qn_const_false);
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[0], int_tuple({1, 2})), qn_const_true);
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[0], int_list({1, 2})), qn_const_false);
    // For the IN operator the item is the left operand and the container the right one.
    EXPECT_EQ(binop(QN_BINARY_OP_IN, int_obj(2), roots_[0]), qn_const_true);

    roots_[0] = int_tuple({5, 6, 5});
    // The third argument of qn_obj_subscr selects the operation: the sentinel loads, a null object
    // deletes and any other value stores. The checks below use the three forms in turn.
    EXPECT_EQ(qn_obj_subscr(roots_[0], int_obj(-1), QN_OBJ_SENTINEL), int_obj(5));
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], int_obj(3), QN_OBJ_SENTINEL); }), "index out of range");
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, int_obj(2)),
                                                 QN_OBJ_SENTINEL); }),
              "only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], int_obj(0), int_obj(1)); }),
              "'tuple' object doesn't support item assignment");
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], int_obj(0), QN_OBJ_NULL); }),
              "'tuple' object doesn't support item deletion");
    EXPECT_EQ(call_method(roots_[0], "count", {int_obj(5)}), int_obj(2));
    // The search starts at position 1 and so skips the first 5, but the result still counts from
    // the start of the tuple: 2, not 1.
    EXPECT_EQ(call_method(roots_[0], "index", {int_obj(5), int_obj(1)}), int_obj(2));
    EXPECT_EQ(raised_message([&] { call_method(roots_[0], "index", {int_obj(7)}); }), "object not in sequence");

    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(roots_[0], &buf);
    // The iterator is built inside the caller's buffer and not on the heap, so buf must outlive
    // each use of it.
    EXPECT_EQ(it, (qn_obj_t)&buf);
    EXPECT_EQ(qn_iternext(it), int_obj(5));
    EXPECT_EQ(qn_iternext(it), int_obj(6));
    EXPECT_EQ(qn_iternext(it), int_obj(5));
    // Exhaustion is signalled by a null object, not by a raised StopIteration.
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
}

TEST_F(SeqTest, AttributeTuplePrinter) {
    roots_[1] = str_obj("b");
    qn_obj_t items[2] = {int_obj(1), roots_[1]};
    roots_[0] = qn_obj_new_tuple(2, items);
    // Names are matched to items by position, so there must be at least as many names as the tuple
    // has items, here two.
    const qstr fields[] = {QN_QSTR_start, QN_QSTR_stop};
    StringPrinter p;
    qn_obj_attrtuple_print_helper(&p.print, fields, (const qn_obj_tuple_t *)roots_[0]);
    EXPECT_EQ(p.text, "(start=1, stop='b')");
}

TEST_F(SeqTest, RangeBehaviour) {
    struct {
        std::initializer_list<qn_int_t> args;
        const char *printed;
        // Results are compared as text so that one column can hold either a value or an expected
        // exception, written as "!" and its type name.
        const char *len;
        // An empty string means the items are not listed, which spares the test from walking
        // billions of them.
        const char *items;
    } cases[] = {
        {{5}, "range(0, 5)", "5", "[0, 1, 2, 3, 4]"},
        {{0, 10, 3}, "range(0, 10, 3)", "4", "[0, 3, 6, 9]"},
        {{10, 0, -3}, "range(10, 0, -3)", "4", "[10, 7, 4, 1]"},
        {{3, 3}, "range(3, 3)", "0", "[]"},
        {{3, -3}, "range(3, -3)", "0", "[]"},
        {{-3, 3, -1}, "range(-3, 3, -1)", "0", "[]"},
        {{1, 2, 0}, "!ValueError", "!ValueError", "!ValueError"},
        // Lengths beyond a small int, and iteration up to the machine-int
        // limits without wrapping.
        {{-(1 << 30), 1 << 30}, "range(-1073741824, 1073741824)", "!OverflowError", ""},
        {{INT_MIN + 1, INT_MAX}, "range(-2147483647, 2147483647)", "!OverflowError", ""},
        {{INT_MAX, INT_MIN + 1, -1}, "range(2147483647, -2147483647, -1)", "!OverflowError", ""},
        {{INT_MAX - 2, INT_MAX}, "range(2147483645, 2147483647)", "2", "[2147483645, 2147483646]"},
        {{0, INT_MAX, 1 << 30}, "range(0, 2147483647, 1073741824)", "2", "[0, 1073741824]"},
        {{INT_MIN + 2, INT_MIN + 1, -1}, "range(-2147483646, -2147483647, -1)", "1", "[-2147483646]"},
        {{INT_MIN + 1, INT_MAX, INT_MAX}, "range(-2147483647, 2147483647, 2147483647)", "2",
         "[-2147483647, 0]"},
    };
    // For range(0, 2147483647, 1073741824) the value after the second item would be 2147483648,
    // past a 32-bit int, so iteration must stop without relying on that sum. In the last case the
    // third value would be 2147483647, equal to the stop and therefore excluded.
    for (const auto &c : cases) {
        // The arguments are kept in a rooted list because build() reads them again for each check
        // and makes a new range each time.
        roots_[1] = int_list(c.args);
        auto build = [&] {
            size_t n;
            qn_obj_t *items;
            qn_obj_get_array(roots_[1], &n, &items);
            // The constructor slot is called directly because the number of arguments varies from
            // case to case. The 0 is the count of keyword arguments.
            return QN_OBJ_TYPE_GET_SLOT(&qn_type_range, make_new)(&qn_type_range, n, 0, items);
        };
        EXPECT_EQ(result_of(build), c.printed);
        EXPECT_EQ(result_of([&] { return qn_obj_len(build()); }), c.len) << c.printed;
        if (*c.items) {
            EXPECT_EQ(result_of([&] { return make(&qn_type_list, {build()}); }), c.items) << c.printed;
        }
    }
    // Items of a long range are computed wide.
    roots_[0] = make(&qn_type_range, {int_obj(INT_MIN + 1), int_obj(INT_MAX)});
    // The range has 4294967294 items, so index -1 becomes 4294967293, and adding it to the start
    // -2147483647 gives 2147483646. Neither the length nor that index fits a 32-bit int.
    EXPECT_EQ(text(qn_obj_subscr(roots_[0], int_obj(-1), QN_OBJ_SENTINEL)), "2147483646");
    EXPECT_EQ(text(qn_obj_subscr(roots_[0], int_obj(INT_MAX), QN_OBJ_SENTINEL)), "0");
    // Truth must not go through len(), which raises OverflowError for a range this long.
    EXPECT_TRUE(qn_obj_is_true(roots_[0]));
    EXPECT_EQ(result_of([&] {
                  return qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, qn_const_none),
                                       QN_OBJ_SENTINEL);
              }),
              "!OverflowError");
    // A step beyond a machine int is not needed for a single item.
    roots_[0] = make(&qn_type_range, {int_obj(0), int_obj(10), int_obj(INT_MAX)});
    // The range holds the single item 0. The new step is 2147483647 * -1, which still fits, so it
    // is kept and the stop lies one step past the item.
    EXPECT_EQ(text(qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, int_obj(-1)), QN_OBJ_SENTINEL)),
              "range(0, -2147483647, -2147483647)");
    // Here the step would be -4294967294, which does not fit. With one item selected the step does
    // not matter, so -1 stands in and the stop is 0 - 1.
    EXPECT_EQ(text(qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, int_obj(-2)), QN_OBJ_SENTINEL)),
              "range(0, -1, -1)");
    roots_[0] = make(&qn_type_range, {int_obj(INT_MAX - 4), int_obj(INT_MAX), int_obj(3)});
    // The items are 2147483643 and 2147483646, and a step of 2 picks the first. The step 6 fits,
    // but start plus 6 does not, so the stop is placed just one past the item.
    EXPECT_EQ(text(qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, int_obj(2)), QN_OBJ_SENTINEL)),
              "range(2147483643, 2147483644, 6)");
    roots_[0] = make(&qn_type_range, {int_obj(INT_MIN + 1), int_obj(INT_MAX), int_obj(1 << 30)});
    // The range has four items, and [::3] picks the first and the last. With two items the step of
    // 3 * 1073741824 = 3221225472 is really needed, and since it cannot be stored the slice
    // raises.
    EXPECT_EQ(result_of([&] {
                  return qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, int_obj(3)),
                                       QN_OBJ_SENTINEL);
              }),
              "!OverflowError");

    // The items are 1, 3, 5, 7 and 9, so index 5 below is the first one out of range.
    roots_[0] = make(&qn_type_range, {int_obj(1), int_obj(10), int_obj(2)});
    EXPECT_EQ(qn_load_attr(roots_[0], QN_QSTR_start), int_obj(1));
    EXPECT_EQ(qn_load_attr(roots_[0], QN_QSTR_stop), int_obj(10));
    EXPECT_EQ(qn_load_attr(roots_[0], QN_QSTR_step), int_obj(2));
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], int_obj(5), QN_OBJ_SENTINEL); }), "index out of range");
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], str_obj("a"), QN_OBJ_SENTINEL); }),
              "range indices must be integers, not str");

    struct {
        qn_obj_t value;
        // Membership follows Python equality: True counts as 1 and 3.0 as 3, while 4 lies within
        // the bounds but off the step. A huge int or a string gives false instead of raising.
        bool in;
    } contains[] = {{int_obj(1), true}, {int_obj(9), true}, {int_obj(4), false}, {int_obj(11), false},
                    {int_obj(-1), false}, {qn_obj_new_int_from_ll(1LL << 40), false}, {qn_const_true, true},
                    {qn_obj_new_float(3.0f), true}, {str_obj("1"), false}};
    for (const auto &c : contains) {
        EXPECT_EQ(binop(QN_BINARY_OP_IN, c.value, roots_[0]), qn_obj_new_bool(c.in)) << text(c.value);
    }

    auto range3 = [](qn_int_t a, qn_int_t b, qn_int_t c) {
        return make(&qn_type_range, {int_obj(a), int_obj(b), int_obj(c)});
    };
    roots_[1] = range3(0, 10, 3);
    // Ranges are equal when they yield the same items, whatever their stops: both give 0, 3, 6, 9.
    // A step of 4 gives 0, 4, 8 and differs.
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[1], range3(0, 12, 3)), qn_const_true);
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[1], range3(0, 12, 4)), qn_const_false);
    roots_[1] = range3(5, 0, 1);
    // Both ranges are empty, so differing starts and steps do not count.
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[1], range3(7, 0, 2)), qn_const_true);
    roots_[1] = range3(5, 6, 1);
    // Each range holds just the item 5, so the steps 1 and 9 are ignored. The hash has to ignore
    // them too, since equal objects must hash alike.
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[1], range3(5, 7, 9)), qn_const_true);
    EXPECT_EQ(qn_obj_hash(roots_[1]), qn_obj_hash(range3(5, 7, 9)));
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[1], int_list({5})), qn_const_false);
}

TEST_F(SeqTest, SliceObjects) {
    // A single argument is the stop, as with range, and the other two parts default to None.
    EXPECT_EQ(text(make(&qn_type_slice, {int_obj(3)})), "slice(None, 3, None)");
    EXPECT_EQ(text(make(&qn_type_slice, {int_obj(1), str_obj("a")})), "slice(1, 'a', None)");
    roots_[0] = make(&qn_type_slice, {int_obj(1), int_obj(2), int_obj(3)});
    EXPECT_EQ(text(roots_[0]), "slice(1, 2, 3)");
    EXPECT_EQ(qn_load_attr(roots_[0], QN_QSTR_start), int_obj(1));
    EXPECT_EQ(qn_load_attr(roots_[0], QN_QSTR_stop), int_obj(2));
    EXPECT_EQ(qn_load_attr(roots_[0], QN_QSTR_step), int_obj(3));
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[0], slice_of(int_obj(1), int_obj(2), int_obj(3))), qn_const_true);
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[0], slice_of(int_obj(1), int_obj(2), qn_const_none)), qn_const_false);
    EXPECT_EQ(result_of([&] { return make(&qn_type_slice, {}); }), "!TypeError");
    EXPECT_EQ(raised_message([&] {
                  // The constructor is handed a type other than slice, as happens when a subclass
                  // is instantiated, and must refuse it.
                  QN_OBJ_TYPE_GET_SLOT(&qn_type_slice, make_new)(&qn_type_list, 1, 0, &roots_[0]);
              }),
              "Cannot subclass slice");

    // A zero step is accepted when the slice is built and rejected only once indices() has to
    // apply it.
    roots_[0] = slice_of(qn_const_none, qn_const_none, int_obj(0));
    EXPECT_EQ(raised_message([&] { call_method(roots_[0], "indices", {int_obj(3)}); }), "slice step cannot be zero");
    roots_[0] = slice_of(qn_const_none, qn_const_none, qn_const_none);
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "indices", {int_obj(-1)}); }), &qn_type_ValueError);
    // Steps at the machine-int limits select the right number of items.
    roots_[1] = int_list({0, 1, 2, 3});
    // A negative step starts at the last item, 3, and the next position is far below zero, so one
    // item is selected. Adding the step to an index or negating it must not wrap. The check below
    // mirrors this from the front.
    EXPECT_EQ(text(qn_obj_subscr(roots_[1], slice_of(qn_const_none, qn_const_none, int_obj(INT_MIN + 1)),
                                 QN_OBJ_SENTINEL)),
              "[3]");
    EXPECT_EQ(text(qn_obj_subscr(roots_[1], slice_of(qn_const_none, qn_const_none, int_obj(INT_MAX)),
                                 QN_OBJ_SENTINEL)),
              "[0]");
}

TEST_F(SeqTest, StrAndBytesTakeSliceObjects) {
    // The string has five characters in six bytes, so the str cases show that slices count
    // characters: 1 to 3 gives two characters but three bytes.
    roots_[0] = str_obj("h\xc3\xa9llo");
    roots_[1] = bytes_obj("abcde");
    struct {
        int which;
        // INT_MIN stands for an omitted part, which part() turns into None.
        qn_int_t start, stop, step;
        const char *want;
    } cases[] = {
        {0, 1, 3, INT_MIN, "'\xc3\xa9l'"}, {0, -2, INT_MIN, INT_MIN, "'lo'"}, {0, 3, 1, INT_MIN, "''"},
        {0, INT_MIN, INT_MIN, 1, "'h\xc3\xa9llo'"}, {0, INT_MIN, INT_MIN, 2, "!NotImplementedError"},
        {0, INT_MIN, INT_MIN, 0, "!ValueError"}, {1, 1, -1, INT_MIN, "b'bcd'"}, {1, -100, 100, 1, "b'abcde'"},
        {1, 4, 2, INT_MIN, "b''"}, {1, INT_MIN, INT_MIN, -1, "!NotImplementedError"},
        {1, INT_MIN, INT_MIN, 0, "!ValueError"},
    };
    auto part = [](qn_int_t v) { return v == INT_MIN ? qn_const_none : int_obj(v); };
    for (const auto &c : cases) {
        // The slice is rooted because taking the substring allocates while the slice is still in
        // use.
        roots_[2] = slice_of(part(c.start), part(c.stop), part(c.step));
        EXPECT_EQ(result_of([&] { return qn_obj_subscr(roots_[c.which], roots_[2], QN_OBJ_SENTINEL); }), c.want)
            << text(roots_[c.which]) << text(roots_[2]);
    }
    // The flag is pinned on each of these four types and, below, its absence on range, so a change
    // to either side shows up here.
    for (const qn_obj_type_t *type : {&qn_type_list, &qn_type_tuple, &qn_type_str, &qn_type_bytes}) {
        EXPECT_TRUE(type->flags & QN_TYPE_FLAG_STACK_SLICE_OK) << qstr_str(type->name);
    }
    EXPECT_FALSE(qn_type_range.flags & QN_TYPE_FLAG_STACK_SLICE_OK);
}

}  // namespace
