// Sets and frozensets: the operators and methods, updates of a set with
// itself, printing and hashing.
#include <functional>

#include "tests/unit/container_fixture.h"

namespace {

// Builds small sets of integers, applies an operator or method, and compares the sorted contents,
// because a set's own order is not defined. The helpers make the operands; most tests then walk a
// table of operations whose operands are picked by index from roots_. Operands and results are
// kept in roots_ so that a collection cannot free them, and tests of changing operations rebuild
// the set or follow its state from step to step.
class Set : public VmTest {};

qn_obj_t set_of(std::initializer_list<qn_obj_t> items) {
    return qn_obj_new_set(items.size(), items.begin());
}

// Goes through the type's constructor, with the items wrapped in one tuple, since the constructor
// takes a single iterable.
qn_obj_t frozenset_of(std::initializer_list<qn_obj_t> items) {
    return construct(&qn_type_frozenset, {tuple_of(items)});
}

TEST_F(Set, OperatorsKeepTheLeftOperandsType) {
    roots_[0] = set_of({i(1), i(2), i(3)});
    roots_[1] = set_of({i(2), i(3), i(4)});
    roots_[2] = frozenset_of({i(3), i(4), i(5)});
    // lhs and rhs are indexes into roots_. For example, XOR of 2 and 1 is {3, 4, 5} against {2, 3,
    // 4}, giving {2, 5}, and the result is a frozenset because the left side is one.
    struct {
        qn_binary_op_t op;
        int lhs, rhs;
        const char *want;
        const qn_obj_type_t *type;
    } cases[] = {
        {QN_BINARY_OP_OR, 0, 1, "{1, 2, 3, 4}", &qn_type_set},
        {QN_BINARY_OP_AND, 0, 1, "{2, 3}", &qn_type_set},
        {QN_BINARY_OP_SUBTRACT, 0, 1, "{1}", &qn_type_set},
        {QN_BINARY_OP_XOR, 0, 1, "{1, 4}", &qn_type_set},
        {QN_BINARY_OP_OR, 2, 0, "{1, 2, 3, 4, 5}", &qn_type_frozenset},
        {QN_BINARY_OP_AND, 0, 2, "{3}", &qn_type_set},
        {QN_BINARY_OP_SUBTRACT, 2, 0, "{4, 5}", &qn_type_frozenset},
        {QN_BINARY_OP_XOR, 2, 1, "{2, 5}", &qn_type_frozenset},
        {QN_BINARY_OP_SUBTRACT, 0, 0, "{}", &qn_type_set},
        {QN_BINARY_OP_XOR, 2, 2, "{}", &qn_type_frozenset},
        {QN_BINARY_OP_AND, 1, 1, "{2, 3, 4}", &qn_type_set},
    };
    for (const auto &c : cases) {
        // One slot is reused for the result, which leaves the three operands in place for the
        // later rows.
        roots_[3] = binop(c.op, roots_[c.lhs], roots_[c.rhs]);
        EXPECT_EQ(sorted_ints(roots_[3]), c.want) << c.op << " " << c.lhs << " " << c.rhs;
        EXPECT_EQ(qn_obj_get_type(roots_[3]), c.type);
    }
    // The operands are untouched.
    EXPECT_EQ(sorted_ints(roots_[0]), "{1, 2, 3}");
    EXPECT_EQ(sorted_ints(roots_[2]), "{3, 4, 5}");
    // Operators need sets on both sides; the methods take any iterable.
    EXPECT_EQ(raised_type([&] { binop(QN_BINARY_OP_OR, roots_[0], tuple_of({i(9)})); }), &qn_type_TypeError);
    // The method accepts tuples, and several at once, where the operator above raises TypeError
    // for one.
    EXPECT_EQ(sorted_ints(call_method(roots_[0], "union", {tuple_of({i(9)}), tuple_of({i(8)})})), "{1, 2, 3, 8, 9}");
}

TEST_F(Set, InPlaceOperatorsAndTheirSelfForms) {
    struct {
        qn_binary_op_t op;
        bool with_self;
        const char *want;
    } cases[] = {
        {QN_BINARY_OP_INPLACE_OR, false, "{1, 2, 3, 4}"},
        {QN_BINARY_OP_INPLACE_AND, false, "{2, 3}"},
        {QN_BINARY_OP_INPLACE_SUBTRACT, false, "{1}"},
        {QN_BINARY_OP_INPLACE_XOR, false, "{1, 4}"},
        {QN_BINARY_OP_INPLACE_OR, true, "{1, 2, 3}"},
        {QN_BINARY_OP_INPLACE_AND, true, "{1, 2, 3}"},
        {QN_BINARY_OP_INPLACE_SUBTRACT, true, "{}"},
        {QN_BINARY_OP_INPLACE_XOR, true, "{}"},
    };
    for (const auto &c : cases) {
        // The set is rebuilt for each row because the previous operator changed it.
        roots_[0] = set_of({i(1), i(2), i(3)});
        // With with_self both slots hold the same object, so the operator changes the very set it
        // reads from. Subtracting must end with nothing left and intersecting must lose nothing.
        roots_[1] = c.with_self ? roots_[0] : set_of({i(2), i(3), i(4)});
        // The result must be the same object, not an equal copy: that is what makes the operator
        // in-place.
        EXPECT_EQ(binop(c.op, roots_[0], roots_[1]), roots_[0]);
        EXPECT_EQ(sorted_ints(roots_[0]), c.want) << c.op << (c.with_self ? " self" : "");
    }
    // A frozenset is never changed in place: the result is a new one.
    roots_[0] = frozenset_of({i(1)});
    roots_[1] = binop(QN_BINARY_OP_INPLACE_OR, roots_[0], set_of({i(2)}));
    EXPECT_NE(roots_[1], roots_[0]);
    EXPECT_EQ(sorted_ints(roots_[0]), "{1}");
    EXPECT_EQ(qn_obj_get_type(roots_[1]), &qn_type_frozenset);
    EXPECT_EQ(sorted_ints(roots_[1]), "{1, 2}");
}

TEST_F(Set, MethodsWithThemselvesAsTheArgument) {
    // result is what the call returns and after is what the set holds afterwards. The update
    // methods return None and change the set; the others return a new set and leave it alone.
    struct {
        const char *method;
        const char *result;
        const char *after;
    } cases[] = {
        {"update", "None", "{1, 2, 3}"},
        {"intersection_update", "None", "{1, 2, 3}"},
        {"difference_update", "None", "{}"},
        {"symmetric_difference_update", "None", "{}"},
        {"union", "{1, 2, 3}", "{1, 2, 3}"},
        {"intersection", "{1, 2, 3}", "{1, 2, 3}"},
        {"difference", "{}", "{1, 2, 3}"},
        {"symmetric_difference", "{}", "{1, 2, 3}"},
    };
    for (const auto &c : cases) {
        roots_[0] = set_of({i(1), i(2), i(3)});
        roots_[1] = call_method(roots_[0], c.method, {roots_[0]});
        EXPECT_EQ(roots_[1] == qn_const_none ? "None" : sorted_ints(roots_[1]), c.result) << c.method;
        EXPECT_EQ(sorted_ints(roots_[0]), c.after) << c.method;
    }
}

TEST_F(Set, MethodsOverIterables) {
    roots_[0] = set_of({i(1), i(2), i(3)});
    // The 3 appears twice on purpose, to show that repeats in an iterable do not change the
    // result.
    roots_[1] = tuple_of({i(2), i(3), i(3), i(4)});
    EXPECT_EQ(sorted_ints(call_method(roots_[0], "intersection", {roots_[1]})), "{2, 3}");
    // Several arguments narrow the result in turn: {1, 2, 3} becomes {2, 3} after the first and
    // {3} after the second.
    EXPECT_EQ(sorted_ints(call_method(roots_[0], "intersection", {roots_[1], tuple_of({i(3)})})), "{3}");
    EXPECT_EQ(sorted_ints(call_method(roots_[0], "difference", {roots_[1]})), "{1}");
    // A repeated item of the iterable toggles once.
    EXPECT_EQ(sorted_ints(call_method(roots_[0], "symmetric_difference", {roots_[1]})), "{1, 4}");
    EXPECT_EQ(call_method(roots_[0], "isdisjoint", {tuple_of({i(7)})}), qn_const_true);
    EXPECT_EQ(call_method(roots_[0], "isdisjoint", {roots_[1]}), qn_const_false);
    EXPECT_EQ(call_method(roots_[0], "issubset", {tuple_of({i(1), i(2), i(3), i(4)})}), qn_const_true);
    EXPECT_EQ(call_method(roots_[0], "issubset", {roots_[1]}), qn_const_false);
    EXPECT_EQ(call_method(roots_[0], "issuperset", {tuple_of({i(1), i(1)})}), qn_const_true);
    EXPECT_EQ(call_method(roots_[0], "issuperset", {roots_[1]}), qn_const_false);

    // Starting from {1, 2, 3}: adding 5, discarding 1 and removing 2 leaves {3, 5}. The second
    // discard of 1 finds nothing and is silent, unlike remove, which raises KeyError for a missing
    // item.
    call_method(roots_[0], "add", {i(5)});
    call_method(roots_[0], "discard", {i(1)});
    call_method(roots_[0], "discard", {i(1)});
    call_method(roots_[0], "remove", {i(2)});
    EXPECT_EQ(sorted_ints(roots_[0]), "{3, 5}");
    qn_obj_t exc = catch_raise([&] { call_method(roots_[0], "remove", {i(2)}); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_KeyError);
    EXPECT_EQ(exception_arg(exc), "2");
    // The copy is taken before the clear and must keep its items, so the two cannot share a table.
    roots_[2] = call_method(roots_[0], "copy", {});
    call_method(roots_[0], "clear", {});
    // An empty set prints as a call, because {} is an empty dict in Python. The "{}" in other
    // tests comes from sorted_ints, not from repr.
    EXPECT_EQ(repr_of(roots_[0]), "set()");
    EXPECT_EQ(sorted_ints(roots_[2]), "{3, 5}");
    qn_obj_t popped = call_method(roots_[2], "pop", {});
    // Either item may come first, as pop promises no order. The next pop takes the other one and
    // empties the set.
    EXPECT_TRUE(popped == i(3) || popped == i(5));
    call_method(roots_[2], "pop", {});
    EXPECT_EQ(raised_message([&] { call_method(roots_[2], "pop", {}); }), "pop from empty set");
    EXPECT_EQ(raised_type([&] { call_method(roots_[2], "pop", {}); }), &qn_type_KeyError);
    // A frozenset has only the methods that leave it as it is.
    qn_obj_t dest[2];
    qn_load_method_maybe(frozenset_of({}), QN_QSTR_add, dest);
    // The lookup that may fail reports a missing method by leaving dest[0] null instead of
    // raising.
    EXPECT_EQ(dest[0], QN_OBJ_NULL);
    roots_[3] = frozenset_of({i(1)});
    roots_[4] = call_method(roots_[3], "union", {tuple_of({i(3)})});
    EXPECT_EQ(qn_obj_get_type(roots_[4]), &qn_type_frozenset);
    EXPECT_EQ(sorted_ints(roots_[4]), "{1, 3}");
}

TEST_F(Set, ComparisonsAreSubsetTests) {
    roots_[0] = set_of({i(1), i(2)});
    roots_[1] = frozenset_of({i(1), i(2), i(3)});
    // The same elements as roots_[0] in another order: LESS is false between them, since it means
    // a proper subset, while LESS_EQUAL and EQUAL are true.
    roots_[2] = set_of({i(2), i(1)});
    struct {
        qn_binary_op_t op;
        int lhs, rhs;
        bool want;
    } cases[] = {
        {QN_BINARY_OP_LESS, 0, 1, true},        {QN_BINARY_OP_LESS, 0, 2, false},
        {QN_BINARY_OP_LESS_EQUAL, 0, 2, true},  {QN_BINARY_OP_MORE, 1, 0, true},
        {QN_BINARY_OP_MORE_EQUAL, 0, 1, false}, {QN_BINARY_OP_MORE_EQUAL, 2, 0, true},
        {QN_BINARY_OP_EQUAL, 0, 2, true},       {QN_BINARY_OP_EQUAL, 0, 1, false},
        {QN_BINARY_OP_NOT_EQUAL, 1, 0, true},   {QN_BINARY_OP_MORE, 0, 2, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_obj_is_true(binop(c.op, roots_[c.lhs], roots_[c.rhs])), c.want) << c.op << " " << c.lhs << " " << c.rhs;
    }
    // A set and a frozenset with the same elements are equal either way round.
    roots_[3] = frozenset_of({i(1), i(2)});
    EXPECT_TRUE(qn_obj_equal(roots_[0], roots_[3]));
    EXPECT_TRUE(qn_obj_equal(roots_[3], roots_[0]));
    // Equality with another kind of object is simply false, while ordering against it raises
    // TypeError.
    EXPECT_FALSE(qn_obj_equal(roots_[0], tuple_of({i(1), i(2)})));
    EXPECT_EQ(raised_type([&] { binop(QN_BINARY_OP_LESS, roots_[0], tuple_of({})); }), &qn_type_TypeError);
    EXPECT_EQ(binop(QN_BINARY_OP_IN, i(2), roots_[1]), qn_const_true);
    EXPECT_EQ(binop(QN_BINARY_OP_IN, i(4), roots_[1]), qn_const_false);
}

TEST_F(Set, PrintingConstructionAndHashing) {
    EXPECT_EQ(repr_of(construct(&qn_type_set, {})), "set()");
    EXPECT_EQ(repr_of(construct(&qn_type_frozenset, {})), "frozenset()");
    EXPECT_EQ(repr_of(set_of({str_obj("a")})), "{'a'}");
    EXPECT_EQ(repr_of(frozenset_of({i(1)})), "frozenset({1})");
    roots_[0] = construct(&qn_type_set, {str_obj("abca")});
    // "abca" has four characters but three different ones.
    EXPECT_EQ(qn_obj_len(roots_[0]), i(3));
    roots_[1] = frozenset_of({i(1), i(2)});
    // Copying a frozenset returns the same object, which is fine because it cannot change.
    // Building a set from it gives a separate, mutable object.
    EXPECT_EQ(construct(&qn_type_frozenset, {roots_[1]}), roots_[1]);
    roots_[2] = construct(&qn_type_set, {roots_[1]});
    EXPECT_EQ(sorted_ints(roots_[2]), "{1, 2}");
    EXPECT_EQ(raised_type([&] { construct(&qn_type_set, {i(1)}); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { construct(&qn_type_set, {tuple_of({}), tuple_of({})}); }), &qn_type_TypeError);

    // Equal frozensets hash alike, whatever their insertion order; sets are
    // unhashable, and so cannot be elements.
    roots_[3] = frozenset_of({i(2), i(1)});
    EXPECT_EQ(qn_obj_hash(roots_[1]), qn_obj_hash(roots_[3]));
    roots_[4] = set_of({roots_[1]});
    // roots_[3] is not the stored object but an equal one with the same hash, so this checks
    // lookup by value.
    EXPECT_EQ(binop(QN_BINARY_OP_IN, roots_[3], roots_[4]), qn_const_true);
    EXPECT_EQ(raised_type([&] { qn_obj_hash(roots_[2]); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { call_method(roots_[4], "add", {roots_[2]}); }), &qn_type_TypeError);
    EXPECT_FALSE(qn_obj_is_true(construct(&qn_type_set, {})));
}

TEST_F(Set, IteratingWhileTheSetGrowsStaysInsideTheTable) {
    roots_[0] = set_of({i(1), i(2)});
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(roots_[0], &buf);
    // Moves the iterator off the start, so that it holds a position in the table when the table
    // grows.
    qn_iternext(it);
    // Adds the 70 values 10 to 79, for 72 in all, enough to make the table grow under the live
    // iterator.
    for (int k = 10; k < 80; ++k) {
        call_method(roots_[0], "add", {i(k)});
    }
    size_t seen = 0;
    while (qn_iternext(it) != QN_OBJ_NULL) {
        ++seen;
    }
    // How many items turn up depends on where they land in the new table. The bound only says that
    // no more come out than the set holds.
    EXPECT_LE(seen, 72u);
    call_method(roots_[0], "clear", {});
    // After the clear, the old position must again read as the end and not as a leftover slot.
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
}

}  // namespace
