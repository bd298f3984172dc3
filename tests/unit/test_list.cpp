// Lists: their growth policy, methods, operators, sorting, and the faults
// mended in them (operations on a list with itself, and code run by a sort
// or a comparison that changes the list).
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "tests/unit/seq_fixture.h"

namespace {

// Drives the runtime's list type through its methods, operators, subscripts, sort and iterator,
// and compares the outcome with printed text, raised errors or the raw slot array. Lists under
// test sit in the fixture's roots_, and as_list turns such an object word into the struct so that
// alloc and items can be read directly. Case tables cover ordinary results, and separate steps
// cover identity, aliasing and slot clearing. The sort tests share g_sort_list, which has to point
// at a root before the key functions that use it run, and g_key_calls, which is reset before the
// counted sort.
qn_obj_list_t *as_list(qn_obj_t o) {
    return (qn_obj_list_t *)o;
}

TEST_F(SeqTest, ListSlotsGrowAndShrinkAsDescribed) {
    roots_[0] = int_list({1, 2, 3, 4});
    EXPECT_EQ(as_list(roots_[0])->alloc, 4u);
    call_method(roots_[0], "append", {int_obj(5)});
    // The fifth item finds the four slots full, and the array doubles rather than growing by one.
    EXPECT_EQ(as_list(roots_[0])->alloc, 8u);
    call_method(roots_[0], "pop", {});
    // Four items in eight slots are exactly half, which is not yet few enough to shrink; the next
    // pop leaves three and halves the array to four.
    EXPECT_EQ(as_list(roots_[0])->alloc, 8u);
    call_method(roots_[0], "pop", {});
    EXPECT_EQ(text(roots_[0]), "[1, 2, 3]");
    EXPECT_EQ(as_list(roots_[0])->alloc, 4u);
    // Slots beyond the length stay clear for the collector.
    EXPECT_EQ(as_list(roots_[0])->items[3], QN_OBJ_NULL);

    roots_[1] = int_list({7, 8, 9});
    call_method(roots_[0], "extend", {roots_[1]});
    // Three items plus three new ones do not fit in four slots, so extend makes room for the six
    // and four spare, ten in all.
    EXPECT_EQ(as_list(roots_[0])->alloc, 3u + 3u + 4u);
    call_method(roots_[0], "clear", {});
    EXPECT_EQ(as_list(roots_[0])->alloc, 4u);
    EXPECT_EQ(text(roots_[0]), "[]");
    EXPECT_EQ(as_list(make(&qn_type_list, {}))->alloc, 4u);
}

// Each row runs on a fresh list. insert clamps its position, so 100 appends and -100 prepends,
// while pop raises IndexError for 3 or -4 on three items. index takes a start and an exclusive
// stop: searching [1, 2, 3, 2] for 2 from position 2 gives 3, but from 2 to 3 it sees just the
// item 3 and raises ValueError.
TEST_F(SeqTest, ListMethods) {
    struct {
        std::initializer_list<qn_int_t> list;
        const char *method;
        std::initializer_list<qn_int_t> args;
        // Text of the returned value, or '!' and the exception's type name when the call raises.
        const char *result;
        // Text of the list after the call; in the rows that raise it equals the input, so a failed
        // call must not change the list.
        const char *after;
    } cases[] = {
        {{1, 2, 3}, "insert", {-1, 9}, "None", "[1, 2, 9, 3]"},
        {{1, 2, 3}, "insert", {100, 9}, "None", "[1, 2, 3, 9]"},
        {{1, 2, 3}, "insert", {-100, 9}, "None", "[9, 1, 2, 3]"},
        {{}, "insert", {0, 9}, "None", "[9]"},
        {{1, 2, 3}, "pop", {}, "3", "[1, 2]"},
        {{1, 2, 3}, "pop", {0}, "1", "[2, 3]"},
        {{1, 2, 3}, "pop", {-3}, "1", "[2, 3]"},
        {{1, 2, 3}, "pop", {3}, "!IndexError", "[1, 2, 3]"},
        {{1, 2, 3}, "pop", {-4}, "!IndexError", "[1, 2, 3]"},
        {{}, "pop", {}, "!IndexError", "[]"},
        {{1, 2, 1}, "remove", {1}, "None", "[2, 1]"},
        {{1, 2, 3}, "remove", {7}, "!ValueError", "[1, 2, 3]"},
        {{1, 2, 3, 2}, "index", {2}, "1", "[1, 2, 3, 2]"},
        {{1, 2, 3, 2}, "index", {2, 2}, "3", "[1, 2, 3, 2]"},
        {{1, 2, 3, 2}, "index", {2, -1}, "3", "[1, 2, 3, 2]"},
        {{1, 2, 3, 2}, "index", {2, 2, 3}, "!ValueError", "[1, 2, 3, 2]"},
        {{1, 2, 3, 2}, "index", {2, -100, 100}, "1", "[1, 2, 3, 2]"},
        {{1, 2, 3, 2}, "count", {2}, "2", "[1, 2, 3, 2]"},
        {{1, 2, 3, 2}, "count", {5}, "0", "[1, 2, 3, 2]"},
        {{1, 2, 3, 4}, "reverse", {}, "None", "[4, 3, 2, 1]"},
        {{1, 2, 3}, "reverse", {}, "None", "[3, 2, 1]"},
        {{}, "reverse", {}, "None", "[]"},
        {{1, 2}, "copy", {}, "[1, 2]", "[1, 2]"},
        {{3, 1, 2}, "sort", {}, "None", "[1, 2, 3]"},
        {{3, 1, 2}, "sort", {1}, "!TypeError", "[3, 1, 2]"},
    };
    for (const auto &c : cases) {
        roots_[0] = int_list(c.list);
        roots_[1] = int_list(c.args);
        std::string result = result_of([&] { return call_method(roots_[0], c.method, roots_[1], QN_OBJ_NULL); });
        EXPECT_EQ(result, c.result) << c.method << text(roots_[1]);
        EXPECT_EQ(text(roots_[0]), c.after) << c.method << text(roots_[1]);
    }
    roots_[0] = int_list({1});
    EXPECT_EQ(raised_message([&] { call_method(roots_[0], "remove", {int_obj(5)}); }), "object not in sequence");
    roots_[0] = int_list({});
    EXPECT_EQ(raised_message([&] { call_method(roots_[0], "pop", {}); }), "pop from empty list");
    // A copy is a new list.
    roots_[0] = int_list({1});
    roots_[1] = call_method(roots_[0], "copy", {});
    call_method(roots_[1], "append", {int_obj(2)});
    EXPECT_EQ(text(roots_[0]), "[1]");
}

TEST_F(SeqTest, ListConstructionOperatorsAndPrinting) {
    roots_[0] = make(&qn_type_tuple, {int_list({1, 2})});
    EXPECT_EQ(text(make(&qn_type_list, {roots_[0]})), "[1, 2]");
    EXPECT_EQ(text(make(&qn_type_list, {str_obj("ab")})), "['a', 'b']");
    EXPECT_EQ(result_of([&] { return make(&qn_type_list, {int_obj(3)}); }), "!TypeError");

    roots_[0] = int_list({1, 2});
    roots_[1] = int_list({3});
    EXPECT_EQ(text(binop(QN_BINARY_OP_ADD, roots_[0], roots_[1])), "[1, 2, 3]");
    EXPECT_EQ(result_of([&] { return binop(QN_BINARY_OP_ADD, roots_[0], int_tuple({3})); }), "!TypeError");
    EXPECT_EQ(text(binop(QN_BINARY_OP_MULTIPLY, roots_[0], int_obj(2))), "[1, 2, 1, 2]");
    EXPECT_EQ(text(binop(QN_BINARY_OP_MULTIPLY, int_obj(2), roots_[0])), "[1, 2, 1, 2]");
    EXPECT_EQ(text(binop(QN_BINARY_OP_MULTIPLY, roots_[0], int_obj(-1))), "[]");
    EXPECT_EQ(text(binop(QN_BINARY_OP_MULTIPLY, roots_[0], qn_const_true)), "[1, 2]");
    // Two items times 2 to the 29th would be 2 to the 30th items; the count itself is refused with
    // OverflowError rather than tried as an allocation.
    EXPECT_EQ(result_of([&] { return binop(QN_BINARY_OP_MULTIPLY, roots_[0], int_obj(1 << 29)); }),
              "!OverflowError");
    EXPECT_EQ(result_of([&] { return binop(QN_BINARY_OP_MULTIPLY, roots_[0], roots_[1]); }), "!TypeError");

    // In-place forms keep the list's identity; += takes any iterable.
    roots_[2] = binop(QN_BINARY_OP_INPLACE_ADD, roots_[0], int_tuple({5}));
    EXPECT_EQ(roots_[2], roots_[0]);
    EXPECT_EQ(text(roots_[0]), "[1, 2, 5]");
    roots_[2] = binop(QN_BINARY_OP_INPLACE_MULTIPLY, roots_[0], int_obj(2));
    EXPECT_EQ(roots_[2], roots_[0]);
    EXPECT_EQ(text(roots_[0]), "[1, 2, 5, 1, 2, 5]");
    binop(QN_BINARY_OP_INPLACE_MULTIPLY, roots_[0], int_obj(0));
    EXPECT_EQ(text(roots_[0]), "[]");

    // Lists compare by the first differing item and, if one is a prefix of the other, by length:
    // [2] is more than [1, 9] because 2 > 1, and [1, 2] is less than [1, 2, 0].
    struct {
        std::initializer_list<qn_int_t> a, b;
        qn_binary_op_t op;
        bool want;
    } comparisons[] = {
        {{1, 2}, {1, 2}, QN_BINARY_OP_EQUAL, true},     {{1, 2}, {1, 3}, QN_BINARY_OP_EQUAL, false},
        {{1, 2}, {1, 2, 3}, QN_BINARY_OP_EQUAL, false}, {{1, 2}, {1, 3}, QN_BINARY_OP_LESS, true},
        {{1, 2}, {1, 2, 0}, QN_BINARY_OP_LESS, true},   {{1, 2, 0}, {1, 2}, QN_BINARY_OP_LESS, false},
        {{1, 2}, {1, 2}, QN_BINARY_OP_LESS, false},     {{1, 2}, {1, 2}, QN_BINARY_OP_LESS_EQUAL, true},
        {{2}, {1, 9}, QN_BINARY_OP_MORE, true},         {{1, 2}, {1, 2}, QN_BINARY_OP_MORE_EQUAL, true},
        {{}, {}, QN_BINARY_OP_MORE, false},             {{}, {0}, QN_BINARY_OP_MORE_EQUAL, false},
        {{1, 2}, {1, 3}, QN_BINARY_OP_NOT_EQUAL, true},
    };
    for (const auto &c : comparisons) {
        roots_[0] = int_list(c.a);
        roots_[1] = int_list(c.b);
        EXPECT_EQ(binop(c.op, roots_[0], roots_[1]), qn_obj_new_bool(c.want))
            << text(roots_[0]) << " op " << c.op << " " << text(roots_[1]);
    }
    roots_[0] = int_list({1});
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[0], int_tuple({1})), qn_const_false);
    EXPECT_EQ(result_of([&] { return binop(QN_BINARY_OP_LESS, roots_[0], int_tuple({1})); }), "!TypeError");
    EXPECT_EQ(binop(QN_BINARY_OP_IN, int_obj(1), roots_[0]), qn_const_true);

    roots_[0] = qn_obj_new_list(0, nullptr);
    qn_obj_list_append(roots_[0], str_obj("a"));
    qn_obj_list_append(roots_[0], qn_const_none);
    qn_obj_list_append(roots_[0], int_tuple({1}));
    EXPECT_EQ(text(roots_[0]), "['a', None, (1,)]");
    EXPECT_EQ(print_to_string(roots_[0], PRINT_JSON), "[\"a\", null, [1]]");
    EXPECT_FALSE(qn_obj_is_true(int_list({})));
    EXPECT_EQ(qn_obj_len(roots_[0]), int_obj(3));
}

// qn_obj_subscr does three jobs, chosen by its last argument: QN_OBJ_SENTINEL reads, QN_OBJ_NULL
// deletes, and another value is stored.
TEST_F(SeqTest, ListSubscripts) {
    roots_[0] = int_list({10, 20, 30});
    EXPECT_EQ(qn_obj_subscr(roots_[0], int_obj(-1), QN_OBJ_SENTINEL), int_obj(30));
    EXPECT_EQ(result_of([&] { return qn_obj_subscr(roots_[0], int_obj(3), QN_OBJ_SENTINEL); }), "!IndexError");
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], str_obj("x"), QN_OBJ_SENTINEL); }),
              "list indices must be integers, not str");
    // True counts as index 1, so the list becomes [10, 5, 30] before item 0 is deleted.
    qn_obj_subscr(roots_[0], qn_const_true, int_obj(5));
    qn_obj_subscr(roots_[0], int_obj(0), QN_OBJ_NULL);
    EXPECT_EQ(text(roots_[0]), "[5, 30]");
    // A slice may be given a tuple; other values are refused.
    qn_obj_subscr(roots_[0], slice_of(int_obj(1), int_obj(1), qn_const_none), int_tuple({7, 8}));
    EXPECT_EQ(text(roots_[0]), "[5, 7, 8, 30]");
    EXPECT_EQ(result_of([&] {
                  return qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, qn_const_none),
                                       str_obj("ab"));
              }),
              "!TypeError");
    EXPECT_EQ(raised_type([&] {
                  qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, int_obj(2)), int_list({}));
              }),
              &qn_type_NotImplementedError);
    // Growing into a longer array and shrinking back.
    roots_[1] = qn_obj_new_list(0, nullptr);
    for (int i = 0; i < 20; ++i) {
        qn_obj_list_append(roots_[1], int_obj(i));
    }
    // Two items stay and twenty replace the rest, which gives 22; the deletion that follows drops
    // 19 of them and keeps [5, 7, 0].
    qn_obj_subscr(roots_[0], slice_of(int_obj(2), qn_const_none, qn_const_none), roots_[1]);
    EXPECT_EQ(qn_obj_len(roots_[0]), int_obj(22));
    qn_obj_subscr(roots_[0], slice_of(int_obj(3), qn_const_none, qn_const_none), QN_OBJ_NULL);
    EXPECT_EQ(text(roots_[0]), "[5, 7, 0]");
    // Slots from the new length up to the current alloc must be null, or the collector could keep
    // deleted items alive through them.
    for (size_t i = 3; i < as_list(roots_[0])->alloc; ++i) {
        EXPECT_EQ(as_list(roots_[0])->items[i], QN_OBJ_NULL);
    }
}

// Source and target share one array here, so the source items have to survive the shifting of the
// tail. Inserting [1, 2, 3] into itself at 1 must give 1, then 1, 2, 3, then the old tail 2, 3.
TEST_F(SeqTest, ListOperationsWithItself) {
    roots_[0] = int_list({1, 2, 3});
    qn_obj_subscr(roots_[0], slice_of(int_obj(1), int_obj(1), qn_const_none), roots_[0]);
    EXPECT_EQ(text(roots_[0]), "[1, 1, 2, 3, 2, 3]");
    roots_[0] = int_list({1, 2});
    qn_obj_subscr(roots_[0], slice_of(qn_const_none, qn_const_none, qn_const_none), roots_[0]);
    EXPECT_EQ(text(roots_[0]), "[1, 2]");
    roots_[0] = int_list({1, 2, 3, 4});
    qn_obj_subscr(roots_[0], slice_of(int_obj(0), int_obj(3), qn_const_none), roots_[0]);
    EXPECT_EQ(text(roots_[0]), "[1, 2, 3, 4, 4]");
    roots_[0] = int_list({1, 2, 3, 4});
    // The number of items to add must be the length before growing, four here, or the copy would
    // chase its own end.
    call_method(roots_[0], "extend", {roots_[0]});
    EXPECT_EQ(text(roots_[0]), "[1, 2, 3, 4, 1, 2, 3, 4]");
    binop(QN_BINARY_OP_INPLACE_ADD, roots_[0], roots_[0]);
    EXPECT_EQ(qn_obj_len(roots_[0]), int_obj(16));
    roots_[0] = int_list({1, 2});
    EXPECT_EQ(text(binop(QN_BINARY_OP_ADD, roots_[0], roots_[0])), "[1, 2, 1, 2]");
    EXPECT_EQ(binop(QN_BINARY_OP_EQUAL, roots_[0], roots_[0]), qn_const_true);
    EXPECT_EQ(call_method(roots_[0], "count", {roots_[0]}), int_obj(0));
}

// Key functions for the sort tests; the list they change is in a root.
qn_obj_t *g_sort_list = nullptr;
size_t g_key_calls = 0;

qn_obj_t count_calls_key(qn_obj_t x) {
    ++g_key_calls;
    return x;
}
QN_DEFINE_CONST_FUN_OBJ_1(count_calls_key_obj, count_calls_key);

// Sorting by 0 - x reverses the order of ints: 3, 1, 2 get the keys -3, -1, -2 and come out as 3,
// 2, 1.
qn_obj_t negate_key(qn_obj_t x) {
    return qn_binary_op(QN_BINARY_OP_SUBTRACT, int_obj(0), x);
}
QN_DEFINE_CONST_FUN_OBJ_1(negate_key_obj, negate_key);

// Changes the list while its sort is running; x is returned as its own key, so the order of the
// real items stays defined.
qn_obj_t appending_key(qn_obj_t x) {
    qn_obj_list_append(*g_sort_list, int_obj(99));
    return x;
}
QN_DEFINE_CONST_FUN_OBJ_1(appending_key_obj, appending_key);

qn_obj_t clearing_key(qn_obj_t x) {
    call_method(*g_sort_list, "clear", {});
    return x;
}
QN_DEFINE_CONST_FUN_OBJ_1(clearing_key_obj, clearing_key);

qn_obj_t reading_key(qn_obj_t x) {
    // The list reads as empty while it is being sorted.
    if (qn_obj_len(*g_sort_list) != int_obj(0)) {
        qn_raise_ValueError(QN_ERROR_TEXT("object not in sequence"));
    }
    return x;
}
QN_DEFINE_CONST_FUN_OBJ_1(reading_key_obj, reading_key);

// Calls the list's sort method with up to two keyword arguments. The call array starts with the
// method and its self, written by qn_load_method, followed by name and value pairs: with both
// options key takes slots 2 and 3 and reverse 4 and 5, while reverse alone moves down to 2 and 3.
// A null key leaves that keyword out.
qn_obj_t sort_list(qn_obj_t list, const qn_obj_fun_builtin_fixed_t *key, bool reverse) {
    qn_obj_t call[2 + 4];
    qn_load_method(list, QN_QSTR_sort, call);
    size_t n_kw = 0;
    if (key != nullptr) {
        call[2 + 2 * n_kw] = qn_obj_new_qstr(QN_QSTR_key);
        call[3 + 2 * n_kw] = (qn_obj_t)key;
        ++n_kw;
    }
    if (reverse) {
        call[2 + 2 * n_kw] = qn_obj_new_qstr(QN_QSTR_reverse);
        call[3 + 2 * n_kw] = qn_const_true;
        ++n_kw;
    }
    return qn_call_method_n_kw(0, n_kw, call);
}

TEST_F(SeqTest, SortOrdersByKeyAndDirection) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        size_t n = rng() % 60;
        std::vector<qn_int_t> values;
        roots_[0] = qn_obj_new_list(0, nullptr);
        for (size_t i = 0; i < n; ++i) {
            values.push_back((qn_int_t)(rng() % 20) - 10);
            qn_obj_list_append(roots_[0], int_obj(values.back()));
        }
        // Rounds cycle through the four combinations: plain, reversed, negated key, and both.
        bool reverse = round % 2 == 1;
        bool by_negation = round % 4 >= 2;
        sort_list(roots_[0], by_negation ? &negate_key_obj : nullptr, reverse);
        std::sort(values.begin(), values.end());
        // Reversal and a negated key each flip the order, so together they cancel: round 3 has
        // both and expects ascending values.
        if (reverse != by_negation) {
            std::reverse(values.begin(), values.end());
        }
        std::string want = "[";
        for (size_t i = 0; i < n; ++i) {
            want += (i ? ", " : "") + std::to_string(values[i]);
        }
        EXPECT_EQ(text(roots_[0]), want + "]") << "reverse " << reverse << " negated " << by_negation;
    }
    // Keys are not cached: three items take more than three calls.
    roots_[0] = int_list({3, 1, 2});
    g_key_calls = 0;
    sort_list(roots_[0], &count_calls_key_obj, false);
    EXPECT_EQ(text(roots_[0]), "[1, 2, 3]");
    EXPECT_GT(g_key_calls, 3u);
    // A long sorted run does not recurse deeply.
    roots_[0] = qn_obj_new_list(0, nullptr);
    for (int i = 0; i < 3000; ++i) {
        qn_obj_list_append(roots_[0], int_obj(i));
    }
    sort_list(roots_[0], nullptr, true);
    EXPECT_EQ(qn_obj_list_get(roots_[0], 0), int_obj(2999));
}

TEST_F(SeqTest, SortSurvivesCodeThatChangesTheList) {
    // The pointer refers to the root, not to a list, so it follows each new list assigned to
    // roots_[0] below.
    g_sort_list = &roots_[0];
    // Appending during the sort: the sorted items come back and the change
    // is reported.
    roots_[0] = int_list({5, 3, 4, 1, 2});
    EXPECT_EQ(raised_message([&] { sort_list(roots_[0], &appending_key_obj, false); }), "list modified during sort");
    EXPECT_EQ(text(roots_[0]), "[1, 2, 3, 4, 5]");
    // Clearing the list that reads as empty changes nothing.
    roots_[0] = int_list({5, 3, 4, 1, 2});
    sort_list(roots_[0], &clearing_key_obj, false);
    EXPECT_EQ(text(roots_[0]), "[1, 2, 3, 4, 5]");
    roots_[0] = int_list({2, 1});
    sort_list(roots_[0], &reading_key_obj, false);
    EXPECT_EQ(text(roots_[0]), "[1, 2]");
    // A comparison that raises leaves every item in the list.
    roots_[0] = int_list({3, 1, 2});
    // An int and a string cannot be ordered, so a comparison raises. The order left behind is not
    // checked, just that four items remain and the string occurs once.
    qn_obj_list_append(roots_[0], str_obj("x"));
    EXPECT_EQ(raised_type([&] { sort_list(roots_[0], nullptr, false); }), &qn_type_TypeError);
    EXPECT_EQ(qn_obj_len(roots_[0]), int_obj(4));
    EXPECT_EQ(call_method(roots_[0], "count", {str_obj("x")}), int_obj(1));
    g_sort_list = nullptr;
}

TEST_F(SeqTest, ListIterationUsesTheCallersBuffer) {
    roots_[0] = int_list({1, 2, 3});
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(roots_[0], &buf);
    // The iterator is built inside the buffer, so the buffer's address is the object, and buf must
    // outlive it.
    EXPECT_EQ(it, (qn_obj_t)&buf);
    EXPECT_EQ(qn_iternext(it), int_obj(1));
    // The iterator follows changes of the list.
    call_method(roots_[0], "pop", {});
    // After the pop the list is [1, 2]: the iterator yields 2 and then ends, instead of handing
    // out the removed 3.
    EXPECT_EQ(qn_iternext(it), int_obj(2));
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
    // Without a buffer the iterator has no storage from the caller, so the result is kept in a
    // root while it is used.
    roots_[1] = qn_getiter(roots_[0], nullptr);
    EXPECT_EQ(qn_iternext(roots_[1]), int_obj(1));
}

}  // namespace
