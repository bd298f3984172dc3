// Dictionaries, ordered dictionaries and views: construction and update,
// the read-only checks, the equality rules, printing, and iteration over a
// dictionary that changes meanwhile.
#include <functional>

#include "tests/unit/container_fixture.h"

namespace {

// Works on dictionaries through constructors, subscripting, named methods, binary operators,
// iterators and the C interface, and judges most results by their printed text. Ordered
// dictionaries print in insertion order, so their text can be compared directly; plain ones print
// in slot order, so tests with several entries mostly go through sorted_entries. Dictionaries used
// over several steps are kept in roots_, and dict_of builds most of them. rom_dict is a constant
// table used to show which operations are refused and which still work.
class Dict : public VmTest {};

// Interns the text, so equal texts give the same string object.
qn_obj_t s(const char *text) {
    return qn_obj_new_qstr(qstr_from_str(text));
}

// Stores the pairs one by one in the order written. An ordered dictionary therefore keeps that
// order, and a repeated key ends up with its last value.
qn_obj_t dict_of(std::initializer_list<std::pair<qn_obj_t, qn_obj_t>> entries,
                 const qn_obj_type_t *type = &qn_type_dict) {
    qn_obj_t d = construct(type, {});
    for (const auto &e : entries) {
        // The third argument of qn_obj_subscr picks the operation: a value stores, QN_OBJ_SENTINEL
        // loads and QN_OBJ_NULL deletes.
        qn_obj_subscr(d, e.first, e.second);
    }
    return d;
}

// The key is a qstr known at compile time, so looking up s("key") at run time finds it.
const qn_map_elem_t rom_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_key), QN_OBJ_NEW_SMALL_INT(1)),
};
QN_DEFINE_CONST_DICT(rom_dict, rom_table);

TEST_F(Dict, ConstructionFromMappingsPairsAndKeywords) {
    // Any item that yields two elements serves as a pair, so the string "ab" supplies the entry
    // 'a': 'b'.
    roots_[0] = tuple_of({tuple_of({i(1), i(2)}), tuple_of({i(3), i(4)}), str_obj("ab")});
    // The final 1 is the number of keyword arguments: s("k") and i(5) are one name and its value,
    // placed after the positional argument.
    roots_[1] = construct(&qn_type_dict, {roots_[0], s("k"), i(5)}, 1);
    // Entries are sorted as text, and a quote sorts before a digit, so the string keys come first.
    EXPECT_EQ(sorted_entries(roots_[1]), "'a': 'b', 'k': 5, 1: 2, 3: 4");
    roots_[2] = construct(&qn_type_ordereddict, {roots_[0], s("k"), i(5)}, 1);
    EXPECT_EQ(repr_of(roots_[2]), "OrderedDict({1: 2, 3: 4, 'a': 'b', 'k': 5})");
    // A later pair for the same key wins; keywords come last.
    roots_[0] = tuple_of({tuple_of({i(1), i(2)}), tuple_of({i(1), i(3)})});
    EXPECT_EQ(repr_of(construct(&qn_type_dict, {roots_[0], i(1), i(9)}, 1)), "{1: 9}");
    EXPECT_EQ(repr_of(construct(&qn_type_ordereddict, {})), "OrderedDict({})");
    EXPECT_EQ(sorted_entries(construct(&qn_type_dict, {roots_[2]})), "'a': 'b', 'k': 5, 1: 2, 3: 4");
    // The source is a plain dict with no insertion order to rely on, so only the 13 characters of
    // "OrderedDict({" are compared.
    EXPECT_EQ(repr_of(construct(&qn_type_ordereddict, {roots_[1]})).substr(0, 13), "OrderedDict({");

    // The items have one, three and three elements. "abc" fails for the same reason that "ab"
    // works above.
    for (qn_obj_t bad : {tuple_of({tuple_of({i(1)})}), tuple_of({tuple_of({i(1), i(2), i(3)})}), tuple_of({str_obj("abc")})}) {
        roots_[3] = bad;
        EXPECT_EQ(raised_message([&] { construct(&qn_type_dict, {roots_[3]}); }), "dict update sequence has wrong length");
    }
    // An int can't be iterated at all, so it raises TypeError and not the length message. More
    // than one positional argument also raises TypeError.
    EXPECT_EQ(raised_type([&] { construct(&qn_type_dict, {tuple_of({i(1)})}); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { construct(&qn_type_dict, {i(1), i(2)}); }), &qn_type_TypeError);
}

TEST_F(Dict, UpdateWithItselfAndWithKeywords) {
    roots_[0] = dict_of({{i(1), i(2)}, {i(3), i(4)}});
    // The dictionary is read and written at the same time here. Each key stored is already
    // present, so the entries must come out unchanged.
    call_method(roots_[0], "update", {roots_[0]});
    EXPECT_EQ(sorted_entries(roots_[0]), "1: 2, 3: 4");
    roots_[1] = new_dict(1);
    dict_store(roots_[1], str_obj("x"), i(7));
    // This form of call_method takes a list of positional arguments and a dict of keyword
    // arguments. The positional dict changes the value of 1 from 2 to 0, the keyword adds 'x', and
    // 3 is left alone.
    call_method(roots_[0], "update", list_of({dict_of({{i(1), i(0)}})}), roots_[1]);
    EXPECT_EQ(sorted_entries(roots_[0]), "'x': 7, 1: 0, 3: 4");
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "update", {roots_[0], roots_[0]}); }), &qn_type_TypeError);
}

TEST_F(Dict, LookupsAndRemovals) {
    roots_[0] = dict_of({{s("a"), i(1)}, {s("b"), i(2)}});
    EXPECT_EQ(repr_of(call_method(roots_[0], "get", {s("a")})), "1");
    EXPECT_EQ(repr_of(call_method(roots_[0], "get", {s("z")})), "None");
    EXPECT_EQ(repr_of(call_method(roots_[0], "get", {s("z"), i(0)})), "0");
    EXPECT_EQ(repr_of(call_method(roots_[0], "setdefault", {s("a"), i(9)})), "1");
    // Without a default, setdefault stores None under the new key. The first pop of "c" below
    // therefore returns a stored None, and the second one falls back to its default of 5.
    EXPECT_EQ(repr_of(call_method(roots_[0], "setdefault", {s("c")})), "None");
    EXPECT_EQ(repr_of(call_method(roots_[0], "setdefault", {s("d"), i(4)})), "4");
    EXPECT_EQ(repr_of(call_method(roots_[0], "pop", {s("c")})), "None");
    EXPECT_EQ(repr_of(call_method(roots_[0], "pop", {s("c"), i(5)})), "5");
    EXPECT_EQ(sorted_entries(roots_[0]), "'a': 1, 'b': 2, 'd': 4");

    // Missing keys raise KeyError carrying the key.
    std::vector<std::function<void()>> misses = {
        [&] { qn_obj_subscr(roots_[0], str_obj("zz"), QN_OBJ_SENTINEL); },
        [&] { call_method(roots_[0], "pop", {str_obj("zz")}); },
        [&] { qn_obj_subscr(roots_[0], str_obj("zz"), QN_OBJ_NULL); },
    };
    // A load, a pop without a default and a delete must all fail in the same way.
    for (auto &miss : misses) {
        qn_obj_t exc = catch_raise(miss);
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_KeyError);
        EXPECT_EQ(exception_arg(exc), "'zz'");
    }
    qn_obj_subscr(roots_[0], s("b"), QN_OBJ_NULL);
    EXPECT_EQ(sorted_entries(roots_[0]), "'a': 1, 'd': 4");

    roots_[1] = call_method(roots_[0], "copy", {});
    // The copy has its own table, so changing 'a' here must leave the original at 1.
    qn_obj_subscr(roots_[1], s("a"), i(0));
    EXPECT_EQ(sorted_entries(roots_[0]), "'a': 1, 'd': 4");
    EXPECT_EQ(sorted_entries(roots_[1]), "'a': 0, 'd': 4");
    call_method(roots_[1], "clear", {});
    EXPECT_EQ(repr_of(roots_[1]), "{}");
    EXPECT_FALSE(qn_obj_is_true(roots_[1]));
    // A cleared dictionary must still take new entries.
    qn_obj_subscr(roots_[1], i(1), i(1));
    EXPECT_EQ(repr_of(roots_[1]), "{1: 1}");
}

TEST_F(Dict, PopitemTakesTheNewestEntryOfAnOrderedDict) {
    roots_[0] = dict_of({{i(5), i(50)}, {i(1), i(10)}, {i(3), i(30)}}, &qn_type_ordereddict);
    // The keys went in as 5, 1, 3, so 3 is the newest although it is not the largest. Once 9 is
    // added, that one goes next.
    EXPECT_EQ(repr_of(call_method(roots_[0], "popitem", {})), "(3, 30)");
    qn_obj_subscr(roots_[0], i(9), i(90));
    EXPECT_EQ(repr_of(call_method(roots_[0], "popitem", {})), "(9, 90)");
    EXPECT_EQ(repr_of(roots_[0]), "OrderedDict({5: 50, 1: 10})");

    // A plain dict gives up its first slot in table order.
    roots_[1] = dict_of({{i(3), i(30)}, {i(1), i(10)}});
    // Key 1 was stored after key 3 but sits in an earlier slot, so it comes out first.
    EXPECT_EQ(repr_of(call_method(roots_[1], "popitem", {})), "(1, 10)");
    EXPECT_EQ(repr_of(call_method(roots_[1], "popitem", {})), "(3, 30)");
    EXPECT_EQ(raised_message([&] { call_method(roots_[1], "popitem", {}); }), "pop from empty dict");
    EXPECT_EQ(raised_type([&] { call_method(roots_[1], "popitem", {}); }), &qn_type_KeyError);
    // The emptied slots are usable again.
    qn_obj_subscr(roots_[1], i(3), i(3));
    EXPECT_EQ(repr_of(roots_[1]), "{3: 3}");
}

TEST_F(Dict, MoveToEnd) {
    roots_[0] = dict_of({{i(1), i(1)}, {i(2), i(2)}, {i(3), i(3)}}, &qn_type_ordereddict);
    call_method(roots_[0], "move_to_end", {i(1)});
    EXPECT_EQ(repr_of(roots_[0]), "OrderedDict({2: 2, 3: 3, 1: 1})");
    // A false second argument moves the key to the front: 2, 3, 1 becomes 3, 2, 1.
    call_method(roots_[0], "move_to_end", {i(3), qn_const_false});
    EXPECT_EQ(repr_of(roots_[0]), "OrderedDict({3: 3, 2: 2, 1: 1})");
    roots_[1] = new_dict(1);
    dict_store(roots_[1], str_obj("last"), qn_const_false);
    // The same flag passed by its name, last, must have the same effect.
    call_method(roots_[0], "move_to_end", list_of({i(1)}), roots_[1]);
    EXPECT_EQ(repr_of(roots_[0]), "OrderedDict({1: 1, 3: 3, 2: 2})");
    EXPECT_EQ(exception_arg(catch_raise([&] { call_method(roots_[0], "move_to_end", {i(4)}); })), "4");
    qn_obj_t dest[2];
    // Only ordered dictionaries have this method. The lookup reports a missing method by a null
    // dest[0] and does not raise.
    qn_load_method_maybe(dict_of({}), QN_QSTR_move_to_end, dest);
    EXPECT_EQ(dest[0], QN_OBJ_NULL);
}

// Refusal must not depend on whether the operation would change anything: update and the in-place
// union are given an empty dictionary and still have to raise. After all eight attempts the entry
// is checked to be intact.
TEST_F(Dict, ReadOnlyDictionariesRefuseEveryChange) {
    qn_obj_t rom = (qn_obj_t)&rom_dict;
    std::vector<std::function<void()>> changes = {
        [&] { qn_obj_subscr(rom, s("key"), i(2)); },
        [&] { qn_obj_subscr(rom, s("key"), QN_OBJ_NULL); },
        [&] { call_method(rom, "update", {dict_of({})}); },
        [&] { call_method(rom, "clear", {}); },
        [&] { call_method(rom, "pop", {s("key")}); },
        [&] { call_method(rom, "popitem", {}); },
        [&] { call_method(rom, "setdefault", {s("other")}); },
        [&] { binop(QN_BINARY_OP_INPLACE_OR, rom, dict_of({})); },
    };
    for (auto &change : changes) {
        qn_obj_t exc = catch_raise(change);
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_TypeError);
        // The exception is raised without a message, so its text is empty.
        EXPECT_EQ(print_to_string(exc, PRINT_STR), "");
    }
    EXPECT_EQ(repr_of(rom), "{'key': 1}");
    // Reading works, and a copy is an ordinary dictionary.
    EXPECT_EQ(repr_of(call_method(rom, "get", {s("key")})), "1");
    roots_[0] = call_method(rom, "copy", {});
    qn_obj_subscr(roots_[0], s("new"), i(2));
    EXPECT_EQ(repr_of(roots_[0]), "{'key': 1, 'new': 2}");
}

// The case numbers are indexes into roots_: 0 and 1 are plain dicts filled in opposite orders, 2
// and 3 are ordered ones filled likewise, and 4 holds the float 2.0. Equality is not symmetric
// between the two types, so swapping lhs and rhs in a row can change the expected answer.
TEST_F(Dict, EqualityIsDecidedByTheLeftOperand) {
    roots_[0] = dict_of({{i(1), i(2)}, {i(3), i(4)}});
    roots_[1] = dict_of({{i(3), i(4)}, {i(1), i(2)}});
    roots_[2] = dict_of({{i(1), i(2)}, {i(3), i(4)}}, &qn_type_ordereddict);
    roots_[3] = dict_of({{i(3), i(4)}, {i(1), i(2)}}, &qn_type_ordereddict);
    roots_[4] = dict_of({{i(1), qn_obj_new_float(2.0f)}, {i(3), i(4)}});
    struct {
        int lhs, rhs;
        bool equal;
    } cases[] = {
        {0, 1, true},   // plain dicts ignore order
        {0, 4, true},   // values compare by equality: 2 == 2.0
        {2, 0, true},   // an ordered dict on the left equals a plain dict
        {0, 2, false},  // but a plain dict on the left never equals an ordered one
        {2, 3, false},  // ordered dicts compare in order
        {2, 2, true},
        {3, 1, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_obj_equal(roots_[c.lhs], roots_[c.rhs]), c.equal) << c.lhs << " == " << c.rhs;
        // The not-equal operator must be the exact opposite in each case, the mixed ones included.
        EXPECT_EQ(qn_obj_is_true(qn_binary_op(QN_BINARY_OP_NOT_EQUAL, roots_[c.lhs], roots_[c.rhs])), !c.equal);
    }
    // Comparing with another type is false and not an error, whichever side the dictionary is on.
    EXPECT_FALSE(qn_obj_equal(roots_[0], list_of({})));
    EXPECT_FALSE(qn_obj_equal(i(1), roots_[0]));
    // The next two differ from roots_[0] in one respect each: a missing key, then a different
    // value under the same keys.
    EXPECT_FALSE(qn_obj_equal(roots_[0], dict_of({{i(1), i(2)}})));
    EXPECT_FALSE(qn_obj_equal(roots_[0], dict_of({{i(1), i(2)}, {i(3), i(5)}})));
    EXPECT_EQ(raised_type([&] { qn_obj_hash(roots_[0]); }), &qn_type_TypeError);
}

TEST_F(Dict, UnionContainmentAndLength) {
    roots_[0] = dict_of({{i(1), i(1)}, {i(2), i(2)}});
    roots_[1] = dict_of({{i(2), i(20)}, {i(3), i(30)}});
    // Key 2 is in both operands, and the right one wins with 20. The result is a new dictionary,
    // so the left operand must still hold 2: 2.
    roots_[2] = binop(QN_BINARY_OP_OR, roots_[0], roots_[1]);
    EXPECT_EQ(sorted_entries(roots_[2]), "1: 1, 2: 20, 3: 30");
    EXPECT_EQ(sorted_entries(roots_[0]), "1: 1, 2: 2");
    // The plain union accepts only dictionaries, so even an empty list is refused.
    EXPECT_EQ(raised_type([&] { binop(QN_BINARY_OP_OR, roots_[0], list_of({})); }), &qn_type_TypeError);
    // In place, any update argument will do.
    EXPECT_EQ(binop(QN_BINARY_OP_INPLACE_OR, roots_[0], tuple_of({tuple_of({i(4), i(4)})})), roots_[0]);
    EXPECT_EQ(sorted_entries(roots_[0]), "1: 1, 2: 2, 4: 4");
    roots_[3] = dict_of({{i(1), i(1)}}, &qn_type_ordereddict);
    // The result takes the left operand's type and starts with its entries.
    EXPECT_EQ(repr_of(binop(QN_BINARY_OP_OR, roots_[3], roots_[1])), "OrderedDict({1: 1, 2: 20, 3: 30})");

    // The key is the left operand and the dictionary the right, as in the expression 4 in d.
    EXPECT_EQ(binop(QN_BINARY_OP_IN, i(4), roots_[0]), qn_const_true);
    EXPECT_EQ(binop(QN_BINARY_OP_IN, i(5), roots_[0]), qn_const_false);
    EXPECT_EQ(binop(QN_BINARY_OP_NOT_IN, i(5), roots_[0]), qn_const_true);
    EXPECT_EQ(qn_obj_len(roots_[0]), i(3));
}

TEST_F(Dict, ViewsPrintCountAndTest) {
    roots_[0] = dict_of({{i(1), s("a")}, {i(2), s("b")}}, &qn_type_ordereddict);
    roots_[1] = call_method(roots_[0], "keys", {});
    roots_[2] = call_method(roots_[0], "values", {});
    roots_[3] = call_method(roots_[0], "items", {});
    EXPECT_EQ(repr_of(roots_[1]), "dict_keys([1, 2])");
    EXPECT_EQ(repr_of(roots_[2]), "dict_values(['a', 'b'])");
    EXPECT_EQ(repr_of(roots_[3]), "dict_items([(1, 'a'), (2, 'b')])");
    EXPECT_STREQ(qn_obj_get_type_str(roots_[3]), "dict_items");
    EXPECT_EQ(binop(QN_BINARY_OP_IN, i(2), roots_[1]), qn_const_true);
    // A keys view looks at keys only, so the value 'a' is not found.
    EXPECT_EQ(binop(QN_BINARY_OP_IN, s("a"), roots_[1]), qn_const_false);
    // Other views answer `in` by iterating.
    EXPECT_EQ(binop(QN_BINARY_OP_IN, s("a"), roots_[2]), qn_const_true);
    // Iterating an items view yields pairs, and a bare key equals none of them.
    EXPECT_EQ(binop(QN_BINARY_OP_IN, i(2), roots_[3]), qn_const_false);

    // Views follow their dictionary.
    qn_obj_subscr(roots_[0], i(3), s("c"));
    EXPECT_EQ(qn_obj_len(roots_[1]), i(3));
    EXPECT_EQ(repr_of(roots_[2]), "dict_values(['a', 'b', 'c'])");
    call_method(roots_[0], "clear", {});
    EXPECT_FALSE(qn_obj_is_true(roots_[3]));
    EXPECT_EQ(repr_of(roots_[3]), "dict_items([])");

    // Both calls hash the same view object, so this shows that a values view can be hashed with a
    // stable result. A keys view refuses hashing.
    EXPECT_EQ(qn_obj_hash(roots_[2]), qn_obj_hash(roots_[2]));
    EXPECT_EQ(raised_type([&] { qn_obj_hash(roots_[1]); }), &qn_type_TypeError);
}

TEST_F(Dict, IterationYieldsInSlotOrder) {
    // Small integers hash to themselves, so slot order is value mod size.
    roots_[0] = dict_of({{i(3), i(30)}, {i(2), i(20)}});
    std::string keys;
    for (qn_obj_t k : items_of(roots_[0])) {
        keys += repr_of(k) + " ";
    }
    // The keys went in as 3, 2 and come out by slot, whereas the ordered dictionary below gives
    // them back as stored.
    EXPECT_EQ(keys, "2 3 ");
    roots_[1] = dict_of({{i(4), i(40)}, {i(2), i(20)}}, &qn_type_ordereddict);
    roots_[2] = call_method(roots_[1], "items", {});
    // buf provides storage for the iterator, so it must stay in scope for as long as the iterator
    // is used.
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(roots_[2], &buf);
    EXPECT_EQ(repr_of(qn_iternext(it)), "(4, 40)");
    EXPECT_EQ(repr_of(qn_iternext(it)), "(2, 20)");
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
    // A finished iterator must keep returning null and not start again.
    EXPECT_EQ(qn_iternext(it), QN_OBJ_NULL);
}

// An iterator must never read slots of a table that was replaced or freed.
TEST_F(Dict, ChangingSizeDuringIterationStopsTheIterator) {
    // The size changes in both directions: clear empties the table, and the other pass adds the 50
    // keys from 10 to 59 to a dictionary of two. One step is taken first, so that the iterator is
    // already under way.
    for (bool clear : {false, true}) {
        roots_[0] = dict_of({{i(1), i(1)}, {i(2), i(2)}});
        qn_obj_iter_buf_t buf;
        qn_obj_t it = qn_getiter(roots_[0], &buf);
        EXPECT_NE(qn_iternext(it), QN_OBJ_NULL);
        if (clear) {
            call_method(roots_[0], "clear", {});
        } else {
            for (int k = 10; k < 60; ++k) {
                qn_obj_subscr(roots_[0], i(k), i(k));
            }
        }
        qn_obj_t exc = catch_raise([&] { qn_iternext(it); });
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_RuntimeError);
        EXPECT_EQ(print_to_string(exc, PRINT_STR), "dictionary changed size during iteration");
    }
    // Replacing values keeps the size, and the iteration goes on.
    roots_[0] = dict_of({{i(1), i(1)}, {i(2), i(2)}}, &qn_type_ordereddict);
    qn_obj_iter_buf_t buf;
    qn_obj_t it = qn_getiter(call_method(roots_[0], "values", {}), &buf);
    // This step takes the value of key 1. The value of key 2 is replaced before the iterator
    // reaches it, so 22 shows that values are read from the live table and not from a snapshot.
    qn_iternext(it);
    qn_obj_subscr(roots_[0], i(2), i(22));
    EXPECT_EQ(qn_iternext(it), i(22));
}

TEST_F(Dict, JsonPrintingQuotesKeysThatAreNotStrings) {
    roots_[0] = dict_of({{i(1), s("a")}, {s("b"), qn_const_none}}, &qn_type_ordereddict);
    // JSON allows only strings as keys, so the integer 1 is printed in quotes. None becomes null
    // and the OrderedDict wrapper is left out.
    EXPECT_EQ(print_to_string(roots_[0], PRINT_JSON), "{\"1\": \"a\", \"b\": null}");
    EXPECT_EQ(print_to_string(roots_[0], PRINT_STR), "OrderedDict({1: 'a', 'b': None})");
}

// The length of the iterable sizes the table; a length no table can have
// is an allocation failure, not a table smaller than its recorded size.
TEST_F(Dict, FromkeysPresizesFromTheLength) {
    roots_[0] = call_method((qn_obj_t)&qn_type_dict, "fromkeys", {tuple_of({i(1), i(2), i(3)})});
    EXPECT_EQ(sorted_entries(roots_[0]), "1: None, 2: None, 3: None");
    // Three items give a table of exactly three slots.
    EXPECT_EQ(qn_obj_dict_get_map(roots_[0])->alloc, 3u);
    roots_[1] = call_method((qn_obj_t)&qn_type_ordereddict, "fromkeys", {str_obj("ba"), i(0)});
    // A string supplies its characters as keys, and each gets the given value 0 in place of None.
    EXPECT_EQ(repr_of(roots_[1]), "OrderedDict({'b': 0, 'a': 0})");
    // A range reports its length without storing its items, so a huge request costs nothing to set
    // up. For 2^29 entries of two 4-byte words each, the table would need 2^32 bytes, which wraps
    // to 0 in a 32-bit size.
    roots_[2] = construct(&qn_type_range, {i(1 << 29)});
    EXPECT_EQ(raised_type([&] { call_method((qn_obj_t)&qn_type_dict, "fromkeys", {roots_[2]}); }), &qn_type_MemoryError);
}

TEST_F(Dict, InterfaceFunctions) {
    // A size of 0 is only a starting point, and the first store must still succeed.
    roots_[0] = qn_obj_new_dict(0);
    qn_obj_dict_store(roots_[0], s("x"), i(1));
    EXPECT_EQ(qn_obj_dict_get(roots_[0], s("x")), i(1));
    // The C lookup reports a missing key by returning null, while deleting one raises KeyError.
    EXPECT_EQ(qn_obj_dict_get(roots_[0], s("y")), QN_OBJ_NULL);
    EXPECT_EQ(qn_obj_dict_len(roots_[0]), 1u);
    qn_obj_dict_delete(roots_[0], s("x"));
    EXPECT_EQ(raised_type([&] { qn_obj_dict_delete(roots_[0], s("x")); }), &qn_type_KeyError);
    // The C store function must apply the same read-only check as subscripting does.
    EXPECT_EQ(raised_type([&] { qn_obj_dict_store((qn_obj_t)&rom_dict, s("x"), i(1)); }), &qn_type_TypeError);
    EXPECT_TRUE(qn_obj_is_dict_or_ordereddict(roots_[0]));
    EXPECT_TRUE(qn_obj_is_dict_or_ordereddict(construct(&qn_type_ordereddict, {})));
    EXPECT_FALSE(qn_obj_is_dict_or_ordereddict(list_of({})));
}

}  // namespace
