// Deques and named tuples, and the collections module that offers them.
#include <functional>

#include "py/objnamedtuple.h"
#include "tests/unit/container_fixture.h"

namespace {

class Collections : public VmTest {};

// A negative flags is not passed on. It selects the two-argument call, so the constructor's own
// default is tested; deque_of(x, 2, 1) makes the three-argument call instead.
qn_obj_t deque_of(qn_obj_t iterable, int maxlen, int flags = -1) {
    if (flags < 0) {
        return construct(&qn_type_deque, {iterable, i(maxlen)});
    }
    return construct(&qn_type_deque, {iterable, i(maxlen), i(flags)});
}

// The size test finds the first item: out holds just the bracket then, so no comma is written.
// Items 2 and 3 go through "[", "[2" and "[2, 3" to "[2, 3]".
std::string deque_text(qn_obj_t deque) {
    std::string out = "[";
    for (qn_obj_t item : items_of(deque)) {
        out += (out.size() > 1 ? ", " : "") + repr_of(item);
    }
    return out + "]";
}

TEST_F(Collections, DequeDropsTheOldestItemWhenFull) {
    roots_[0] = deque_of(qn_const_empty_tuple, 2);
    for (int k = 1; k <= 3; ++k) {
        call_method(roots_[0], "append", {i(k)});
    }
    EXPECT_EQ(deque_text(roots_[0]), "[2, 3]");
    EXPECT_EQ(qn_obj_len(roots_[0]), i(2));
    // At the left end the newest item makes way.
    call_method(roots_[0], "appendleft", {i(0)});
    EXPECT_EQ(deque_text(roots_[0]), "[0, 2]");
    // extend works item by item on [0, 2]: 7 pushes out 0, 8 pushes out 2 and 9 pushes out 7.
    call_method(roots_[0], "extend", {tuple_of({i(7), i(8), i(9)})});
    EXPECT_EQ(deque_text(roots_[0]), "[8, 9]");
    // Filled from the iterable it is made with.
    roots_[1] = deque_of(tuple_of({i(1), i(2), i(3), i(4)}), 3);
    EXPECT_EQ(deque_text(roots_[1]), "[2, 3, 4]");
    // A limit of 0 is legal: the item the iterable offers is dropped, and the empty deque counts
    // as false.
    roots_[2] = deque_of(tuple_of({i(1)}), 0);
    EXPECT_EQ(deque_text(roots_[2]), "[]");
    EXPECT_FALSE(qn_obj_is_true(roots_[2]));
}

TEST_F(Collections, DequeWithTheOverflowFlagRefusesAndStaysAsItWas) {
    roots_[0] = deque_of(qn_const_empty_tuple, 2, 1);
    call_method(roots_[0], "append", {i(1)});
    call_method(roots_[0], "append", {i(2)});
    // Both rounds use the same deque, so the first refusal must leave [1, 2] behind for the second
    // method to meet a full deque as well.
    for (const char *method : {"append", "appendleft"}) {
        qn_obj_t exc = catch_raise([&] { call_method(roots_[0], method, {i(3)}); });
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_IndexError);
        EXPECT_EQ(print_to_string(exc, PRINT_STR), "full");
        EXPECT_EQ(deque_text(roots_[0]), "[1, 2]");
    }
    // The constructor obeys the flag too: the third item of the iterable does not fit in two
    // places.
    EXPECT_EQ(raised_message([&] { deque_of(tuple_of({i(1), i(2), i(3)}), 2, 1); }), "full");
}

TEST_F(Collections, DequePopsFromBothEnds) {
    roots_[0] = deque_of(tuple_of({i(1), i(2), i(3)}), 5);
    // The limit of 5 leaves room, so nothing is dropped here: taking 3 and 1 leaves [2], and 0
    // then goes in front of it.
    EXPECT_EQ(call_method(roots_[0], "pop", {}), i(3));
    EXPECT_EQ(call_method(roots_[0], "popleft", {}), i(1));
    call_method(roots_[0], "appendleft", {i(0)});
    EXPECT_EQ(deque_text(roots_[0]), "[0, 2]");
    EXPECT_EQ(call_method(roots_[0], "popleft", {}), i(0));
    EXPECT_EQ(call_method(roots_[0], "pop", {}), i(2));
    for (const char *method : {"pop", "popleft"}) {
        qn_obj_t exc = catch_raise([&] { call_method(roots_[0], method, {}); });
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_IndexError);
        EXPECT_EQ(print_to_string(exc, PRINT_STR), "empty");
    }
    // Wrapping round the ring many times.
    for (int k = 0; k < 20; ++k) {
        call_method(roots_[0], "append", {i(k)});
        // The seven calls of popleft, at k = 0, 3 and so on to 18, keep the start moving while
        // appends drop items as well. At k = 18 the deque goes from [14 .. 18] to [15 .. 18], and
        // 19 then fills it.
        if (k % 3 == 0) {
            call_method(roots_[0], "popleft", {});
        }
    }
    EXPECT_EQ(deque_text(roots_[0]), "[15, 16, 17, 18, 19]");
}

TEST_F(Collections, DequeSubscripts) {
    roots_[0] = deque_of(qn_const_empty_tuple, 3);
    for (int k = 1; k <= 5; ++k) {
        call_method(roots_[0], "append", {i(k)});
    }
    // The third argument picks the operation: QN_OBJ_SENTINEL reads and a value stores.
    // QN_OBJ_NULL, tried further down, is refused with a TypeError although index 0 exists.
    EXPECT_EQ(qn_obj_subscr(roots_[0], i(0), QN_OBJ_SENTINEL), i(3));
    EXPECT_EQ(qn_obj_subscr(roots_[0], i(-1), QN_OBJ_SENTINEL), i(5));
    qn_obj_subscr(roots_[0], i(1), i(40));
    EXPECT_EQ(deque_text(roots_[0]), "[3, 40, 5]");
    // With three items the legal indices run from -3 to 2, so 3 and -4 are the nearest ones
    // outside, one tried as a read and one as a store.
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[0], i(3), QN_OBJ_SENTINEL); }), "index out of range");
    EXPECT_EQ(raised_type([&] { qn_obj_subscr(roots_[0], i(-4), i(0)); }), &qn_type_IndexError);
    EXPECT_EQ(raised_type([&] { qn_obj_subscr(roots_[0], i(0), QN_OBJ_NULL); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { qn_obj_subscr(roots_[0], str_obj("x"), QN_OBJ_SENTINEL); }), &qn_type_TypeError);
}

TEST_F(Collections, DequeConstructionArguments) {
    EXPECT_EQ(raised_type([&] { deque_of(qn_const_empty_tuple, -1); }), &qn_type_ValueError);
    EXPECT_EQ(raised_message([&] { deque_of(qn_const_empty_tuple, -1); }), "");
    EXPECT_EQ(raised_type([&] { construct(&qn_type_deque, {qn_const_empty_tuple}); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { deque_of(i(5), 2); }), &qn_type_TypeError);
    // A ring too big for the address space fails cleanly.
    EXPECT_EQ(raised_type([&] { construct(&qn_type_deque, {qn_const_empty_tuple, i(QN_SMALL_INT_MAX)}); }),
              &qn_type_MemoryError);
}

TEST_F(Collections, DequeIteratorSurvivesChanges) {
    roots_[0] = deque_of(tuple_of({i(1), i(2), i(3)}), 3);
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(roots_[0], &buf);
    EXPECT_EQ(qn_iternext(it), i(1));
    // The pops empty the deque behind an iterator that has handed out one item. It must notice
    // that nothing is left and end, which QN_OBJ_NULL reports, instead of going on to the old
    // places of 2 and 3.
    call_method(roots_[0], "pop", {});
    call_method(roots_[0], "pop", {});
    call_method(roots_[0], "pop", {});
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
}

qn_obj_t point_type() {
    static const qstr fields[] = {QN_QSTR_start, QN_QSTR_stop};
    return (qn_obj_t)qn_obj_new_namedtuple_type(QN_QSTR_range, 2, fields);
}

qn_obj_t collections_attr(const char *name) {
    return qn_load_attr((qn_obj_t)&qn_module_collections, qstr_from_str(name));
}

TEST_F(Collections, NamedTupleConstructionFillsFieldsByPositionAndName) {
    // Any run of blanks or tabs separates names, and those at the ends add no empty field: the
    // result is x, y and z.
    roots_[0] = qn_call_function_2(collections_attr("namedtuple"), str_obj("Point"), str_obj("  x\ty  z "));
    const qn_obj_type_t *type = (const qn_obj_type_t *)roots_[0];
    // The final 2 counts the name and value pairs at the end of the list. 1 fills x by position; z
    // and y come by name in the wrong order, yet land in their own places.
    roots_[1] = construct(type, {i(1), qn_obj_new_qstr(qstr_from_str("z")), i(3), qn_obj_new_qstr(qstr_from_str("y")), i(2)}, 2);
    EXPECT_EQ(repr_of(roots_[1]), "Point(x=1, y=2, z=3)");
    EXPECT_EQ(qn_load_attr(roots_[1], qstr_from_str("z")), i(3));
    EXPECT_EQ(qn_obj_len(roots_[1]), i(3));
    size_t n;
    qn_obj_t *items;
    qn_obj_get_array(roots_[1], &n, &items);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(items[1], i(2));
    EXPECT_EQ(print_to_string(type == nullptr ? QN_OBJ_NULL : roots_[0], PRINT_REPR), "<class 'Point'>");

    // x is a field that the first position already fills, and w is no field at all. Both keyword
    // calls below carry three values for three fields, so the count is right and the keyword
    // itself must be refused.
    qn_obj_t x = qn_obj_new_qstr(qstr_from_str("x"));
    qn_obj_t w = qn_obj_new_qstr(qstr_from_str("w"));
    struct {
        // Held as a function so that the call happens inside catch_raise and not while the table
        // is built.
        std::function<qn_obj_t()> make;
        const char *message;
    } errors[] = {
        {[&] { return construct(type, {i(1), i(2)}); }, "function takes 3 positional arguments but 2 were given"},
        {[&] { return construct(type, {i(1), i(2), i(3), i(4)}); }, "function takes 3 positional arguments but 4 were given"},
        {[&] { return construct(type, {i(1), i(2), w, i(3)}, 1); }, "unexpected keyword argument 'w'"},
        {[&] { return construct(type, {i(1), i(2), x, i(3)}, 1); }, "function got multiple values for argument 'x'"},
    };
    for (const auto &e : errors) {
        qn_obj_t exc = catch_raise([&] { e.make(); });
        ASSERT_NE(exc, QN_OBJ_NULL) << e.message;
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_TypeError);
        EXPECT_EQ(print_to_string(exc, PRINT_STR), e.message);
    }
}

TEST_F(Collections, NamedTupleFieldsFromASequenceAndAttributeRules) {
    roots_[0] = qn_call_function_2(collections_attr("namedtuple"), str_obj("P"),
                                   tuple_of({str_obj("a"), str_obj("b")}));
    roots_[1] = construct((const qn_obj_type_t *)roots_[0], {str_obj("one"), qn_const_none});
    EXPECT_EQ(repr_of(roots_[1]), "P(a='one', b=None)");
    EXPECT_EQ(raised_message([&] { qn_store_attr(roots_[1], qstr_from_str("a"), i(1)); }), "can't set attribute");
    EXPECT_EQ(raised_type([&] { qn_store_attr(roots_[1], qstr_from_str("c"), i(1)); }), &qn_type_AttributeError);
    EXPECT_EQ(raised_type([&] { qn_store_attr(roots_[1], qstr_from_str("a"), QN_OBJ_NULL); }), &qn_type_AttributeError);
    EXPECT_EQ(raised_type([&] { qn_load_attr(roots_[1], qstr_from_str("c")); }), &qn_type_AttributeError);
    EXPECT_EQ(raised_type([&] {
        qn_call_function_2(collections_attr("namedtuple"), str_obj("P"), tuple_of({i(1)}));
    }), &qn_type_TypeError);
    // No fields at all is a type too.
    roots_[2] = qn_call_function_2(collections_attr("namedtuple"), str_obj("E"), str_obj(""));
    EXPECT_EQ(repr_of(construct((const qn_obj_type_t *)roots_[2], {})), "E()");
}

TEST_F(Collections, NamedTupleTypesMadeByNativeCode) {
    roots_[0] = point_type();
    const qn_obj_namedtuple_type_t *type = (const qn_obj_namedtuple_type_t *)roots_[0];
    // Native code hands over a plain array and its length, which must match the two fields: a
    // length of 1 raises TypeError.
    qn_obj_t values[2] = {i(4), str_obj("s")};
    roots_[1] = qn_obj_new_namedtuple(type, 2, values);
    EXPECT_EQ(repr_of(roots_[1]), "range(start=4, stop='s')");
    EXPECT_EQ(qn_load_attr(roots_[1], QN_QSTR_start), i(4));
    EXPECT_EQ(raised_type([&] { qn_obj_new_namedtuple(type, 1, values); }), &qn_type_TypeError);
}

TEST_F(Collections, ModuleContents) {
    EXPECT_EQ(print_to_string((qn_obj_t)&qn_module_collections, PRINT_REPR), "<module 'collections'>");
    // Compares addresses: the module must offer the very type objects that native code uses, not
    // copies.
    EXPECT_EQ(collections_attr("OrderedDict"), (qn_obj_t)&qn_type_ordereddict);
    EXPECT_EQ(collections_attr("deque"), (qn_obj_t)&qn_type_deque);
    EXPECT_TRUE(qn_obj_is_callable(collections_attr("namedtuple")));
}

}  // namespace
