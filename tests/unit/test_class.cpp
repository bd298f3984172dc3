// Classes built with type() over dicts of native functions: lookup order,
// special methods, native bases, properties, super and the subclass tests.
#include <functional>
#include <string>
#include <utility>

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "vm_fixture.h"

namespace {

qstr q(const char *name) {
    // Equal text gives the same qstr, so names made here match both the QN_QSTR constants and the
    // keys stored in class dicts.
    return qstr_from_str(name);
}

qn_obj_t call_type_object(qn_obj_t type, size_t n_args, const qn_obj_t *args) {
    // The type is called like any other callable, so construction follows the path a script would
    // take, including __init__ for user classes.
    return qn_call_function_n_kw(type, n_args, 0, args);
}

// type(name, bases, dict) with the members given.
qn_obj_t make_class(const char *name, std::initializer_list<qn_obj_t> bases,
                    std::initializer_list<std::pair<qstr, qn_obj_t>> members) {
    qn_obj_t dict = qn_obj_new_dict(members.size());
    for (const auto &m : members) {
        // Members go in one by one under interned keys; a name given twice would keep its last
        // value.
        qn_obj_dict_store(dict, qn_obj_new_qstr(m.first), m.second);
    }
    // The order of bases is kept in the tuple and decides which base is searched first. An empty
    // list is allowed, and the class then reports object as its base.
    qn_obj_t args[3] = {qn_obj_new_qstr(qstr_from_str(name)), qn_obj_new_tuple(bases.size(), bases.begin()), dict};
    return call_type_object((qn_obj_t)&qn_type_type, 3, args);
}

qn_obj_t new_instance(qn_obj_t cls) {
    return qn_call_function_0(cls);
}

std::string exception_text(qn_obj_t exc) {
    // PRINT_EXC gives the type name and the message, as in "E: x", where PRINT_STR gives the
    // message alone.
    return print_to_string(exc, PRINT_EXC);
}

qn_obj_t small(qn_int_t v) {
    return qn_obj_new_small_int(v);
}

// Native functions used as class members.  Found on a user class they are
// not bound, so they see only the call's own arguments.
qn_obj_t ret_five() {
    // Serves as __len__ and __hash__. It takes no arguments, which works because the instance
    // isn't passed to a native function found on a user class.
    return small(5);
}
QN_DEFINE_CONST_FUN_OBJ_0(ret_five_obj, ret_five);

qn_obj_t ret_false() {
    return qn_const_false;
}
QN_DEFINE_CONST_FUN_OBJ_0(ret_false_obj, ret_false);

qn_obj_t ret_three(qn_obj_t) {
    // Used as __contains__. The result is truthy but not True, so the in tests can show that it is
    // converted to a proper bool.
    return small(3);
}
QN_DEFINE_CONST_FUN_OBJ_1(ret_three_obj, ret_three);

qn_obj_t ret_one_var(size_t, const qn_obj_t *) {
    // Accepts any number of arguments, so as __init__ it fails for its return value and not for
    // its argument count.
    return small(1);
}
QN_DEFINE_CONST_FUN_OBJ_VAR(ret_one_var_obj, 0, ret_one_var);

qn_obj_t ret_none_var(size_t, const qn_obj_t *) {
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_VAR(ret_none_var_obj, 0, ret_none_var);

qn_obj_t add_hundred(qn_obj_t other) {
    // Stands in for both __add__ and __radd__. It sees just the other operand, so x + 1 and 1 + x
    // both give 1 + 100 = 101.
    return qn_binary_op(QN_BINARY_OP_ADD, other, small(100));
}
QN_DEFINE_CONST_FUN_OBJ_1(add_hundred_obj, add_hundred);

qn_obj_t ret_notimplemented(qn_obj_t) {
    // Returning this constant declines the operation, which lets the caller try other ways before
    // it raises.
    return qn_const_notimplemented;
}
QN_DEFINE_CONST_FUN_OBJ_1(ret_notimplemented_obj, ret_notimplemented);

qn_obj_t ret_true_1(qn_obj_t) {
    return qn_const_true;
}
QN_DEFINE_CONST_FUN_OBJ_1(ret_true_1_obj, ret_true_1);

// __getitem__ of a three-item sequence: index * 10.
qn_obj_t getitem_upto_three(qn_obj_t index) {
    qn_int_t i = qn_obj_get_int(index);
    // Raising IndexError at index 3 is what ends iteration over an object that has no length.
    if (i >= 3) {
        nlr_raise(qn_obj_new_exception(&qn_type_IndexError));
    }
    return small(i * 10);
}
QN_DEFINE_CONST_FUN_OBJ_1(getitem_upto_three_obj, getitem_upto_three);

qn_obj_t echo_name(qn_obj_t name) {
    // Returning the requested name makes every lookup that reaches __getattr__ recognisable, and
    // shows when one didn't reach it.
    return name;
}
QN_DEFINE_CONST_FUN_OBJ_1(echo_name_obj, echo_name);

qn_obj_t sum_args(size_t n_args, const qn_obj_t *args) {
    qn_int_t total = 0;
    for (size_t i = 0; i < n_args; ++i) {
        total += qn_obj_get_int(args[i]);
    }
    return small(total);
}
QN_DEFINE_CONST_FUN_OBJ_VAR(sum_args_obj, 0, sum_args);

// Property functions: they receive the instance.
qn_obj_t get_stored(qn_obj_t self) {
    // The value lives under the separate name "stored". Reading the property's own name here would
    // call this getter again.
    return qn_load_attr(self, q("stored"));
}
QN_DEFINE_CONST_FUN_OBJ_1(get_stored_obj, get_stored);

qn_obj_t set_stored_doubled(qn_obj_t self, qn_obj_t value) {
    // Doubling leaves a mark that the setter ran: a plain store of 21 would read back as 21, not
    // 42.
    qn_store_attr(self, q("stored"), qn_binary_op(QN_BINARY_OP_MULTIPLY, value, small(2)));
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_2(set_stored_doubled_obj, set_stored_doubled);

class ClassTest : public VmTest {
protected:
    qn_obj_t run(const std::function<void()> &fn) {
        // Returns the exception object, or QN_OBJ_NULL when fn finished without raising.
        // std::function lets the lambdas capture the test's objects.
        return catch_raise(fn);
    }
};

TEST_F(ClassTest, TypeOfValuesAndClassBasics) {
    // With one argument type returns the type of the value; the three-argument form is the one
    // make_class uses.
    EXPECT_EQ(qn_call_function_1((qn_obj_t)&qn_type_type, small(3)), (qn_obj_t)&qn_type_int);
    qn_obj_t c = roots_[0] = make_class("C", {}, {{q("x"), small(1)}});
    EXPECT_EQ(print_to_string(c, PRINT_REPR), "<class 'C'>");
    EXPECT_EQ(qn_load_attr(c, QN_QSTR___name__), qn_obj_new_qstr(qstr_from_str("C")));
    EXPECT_EQ(print_to_string(qn_load_attr(c, QN_QSTR___bases__), PRINT_REPR), "(<class 'object'>,)");
    EXPECT_EQ(print_to_string(qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___bases__), PRINT_REPR), "()");
    qn_obj_t x = roots_[1] = new_instance(c);
    // A class object is itself the type structure, so its pointer can be compared with the
    // instance's type directly.
    EXPECT_EQ(qn_obj_get_type(x), (const qn_obj_type_t *)c);
    // The repr ends in an address that differs between runs, so just the start is checked.
    EXPECT_EQ(print_to_string(x, PRINT_REPR).rfind("<C object at ", 0), 0u);
    EXPECT_EQ(qn_load_attr(x, q("x")), small(1));
    EXPECT_EQ(qn_load_attr(x, QN_QSTR___class__), c);

    qn_obj_t exc = run([] { qn_call_function_2((qn_obj_t)&qn_type_type, small(1), small(2)); });
    // Two arguments match neither form and are refused.
    EXPECT_EQ(exception_text(exc), "TypeError: type takes 1 or 3 arguments");
    exc = run([] { qn_call_function_0((qn_obj_t)&qn_type_NoneType); });
    EXPECT_EQ(exception_text(exc), "TypeError: can't create 'NoneType' instances");
    exc = run([] { make_class("D", {(qn_obj_t)&qn_type_NoneType}, {}); });
    EXPECT_EQ(exception_text(exc), "TypeError: type 'NoneType' isn't an acceptable base type");
    exc = run([&] { qn_load_attr(x, q("missing")); });
    // The wording differs between a failed lookup on an instance and one on the class, checked
    // next.
    EXPECT_EQ(exception_text(exc), "AttributeError: 'C' object has no attribute 'missing'");
    exc = run([&] { qn_load_attr(c, q("missing")); });
    EXPECT_EQ(exception_text(exc), "AttributeError: type object 'C' has no attribute 'missing'");
}

// Depth-first, left-to-right: in C(A, B) a name defined in A and B comes
// from A, and one defined only in A's base comes before B's.
TEST_F(ClassTest, LookupOrderIsDepthFirst) {
    // Base gives x the value 0 and B gives it 2, so the result for x tells whether A's base is
    // searched before B.
    qn_obj_t base = roots_[0] = make_class("Base", {}, {{q("x"), small(0)}, {q("y"), small(0)}});
    qn_obj_t a = roots_[1] = make_class("A", {base}, {{q("z"), small(1)}});
    qn_obj_t b = roots_[2] = make_class("B", {base}, {{q("x"), small(2)}, {q("z"), small(2)}, {q("w"), small(2)}});
    qn_obj_t c = roots_[3] = make_class("C", {a, b}, {});
    qn_obj_t inst = roots_[4] = new_instance(c);
    struct {
        qstr name;
        qn_int_t expected;
    } cases[] = {{q("z"), 1}, {q("x"), 0}, {q("w"), 2}, {q("y"), 0}};
    for (const auto &k : cases) {
        EXPECT_EQ(qn_load_attr(inst, k.name), small(k.expected)) << qstr_str(k.name);
        // The class must give the same answer as its instance, because these members are plain
        // values that need no conversion.
        EXPECT_EQ(qn_load_attr(c, k.name), small(k.expected)) << qstr_str(k.name);
    }
    // C reaches Base through its direct bases, so the test must follow the whole chain. A and B
    // merely share a base and aren't subclasses of each other.
    EXPECT_EQ(qn_builtin_issubclass(c, base), qn_const_true);
    EXPECT_EQ(qn_builtin_issubclass(a, b), qn_const_false);
    EXPECT_EQ(print_to_string(qn_load_attr(c, QN_QSTR___bases__), PRINT_REPR), "(<class 'A'>, <class 'B'>)");
}

TEST_F(ClassTest, SubclassTests) {
    qn_obj_t a = roots_[0] = make_class("A", {}, {});
    qn_obj_t b = roots_[1] = make_class("B", {a}, {});
    qn_obj_t x = roots_[2] = new_instance(b);
    qn_obj_t str_object[2] = {(qn_obj_t)&qn_type_str, (qn_obj_t)&qn_type_object};
    qn_obj_t info = roots_[3] = qn_obj_new_tuple(2, str_object);
    // A tuple matches when one of its entries does: 3 isn't a str, but it is an object.
    EXPECT_EQ(qn_builtin_isinstance(small(3), info), qn_const_true);
    EXPECT_EQ(qn_builtin_isinstance(x, a), qn_const_true);
    EXPECT_EQ(qn_builtin_isinstance(x, (qn_obj_t)&qn_type_object), qn_const_true);
    EXPECT_EQ(qn_builtin_isinstance(x, (qn_obj_t)&qn_type_int), qn_const_false);
    EXPECT_EQ(qn_builtin_issubclass(a, b), qn_const_false);
    EXPECT_EQ(qn_builtin_issubclass((qn_obj_t)&qn_type_bool, (qn_obj_t)&qn_type_object), qn_const_true);
    qn_obj_t exc = run([] { qn_builtin_issubclass(small(1), small(1)); });
    EXPECT_EQ(exception_text(exc), "TypeError: issubclass() arg 1 must be a class");
    exc = run([&] { qn_builtin_isinstance(x, small(1)); });
    // A bad second argument to isinstance is reported in the words of issubclass().
    EXPECT_EQ(exception_text(exc), "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    // The entry that isn't a class stands before the one that would match, and a raise is expected
    // in spite of that match.
    qn_obj_t a_and_three[2] = {small(3), a};
    qn_obj_t bad = roots_[4] = qn_obj_new_tuple(2, a_and_three);
    exc = run([&] { qn_builtin_isinstance(x, bad); });
    EXPECT_NE(exc, QN_OBJ_NULL);
}

TEST_F(ClassTest, SpecialMethodsThroughUserMembers) {
    qn_obj_t c = roots_[0] = make_class("C", {}, {
        {QN_QSTR___len__, (qn_obj_t)&ret_five_obj},
        {QN_QSTR___contains__, (qn_obj_t)&ret_three_obj},
        {QN_QSTR___add__, (qn_obj_t)&add_hundred_obj},
        {QN_QSTR___call__, (qn_obj_t)&sum_args_obj},
        {QN_QSTR___getattr__, (qn_obj_t)&echo_name_obj},
    });
    qn_obj_t x = roots_[1] = new_instance(c);
    // ret_five takes no arguments, so this passes only if the instance isn't handed to it.
    EXPECT_EQ(qn_obj_len(x), small(5));
    EXPECT_TRUE(qn_obj_is_true(x));
    // __contains__ returns 3, yet the operator must give True, and the negated form must give
    // False.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, small(7), x), qn_const_true);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_NOT_IN, small(7), x), qn_const_false);
    // x += 1 has no __iadd__: it falls back to __add__.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_INPLACE_ADD, x, small(1)), small(101));
    qn_obj_t args[3] = {small(1), small(2), small(3)};
    // The sum 1 + 2 + 3 = 6 shows that just the call's own arguments reach __call__.
    EXPECT_EQ(qn_call_function_n_kw(x, 3, 0, args), small(6));
    EXPECT_TRUE(qn_obj_is_callable(x));
    EXPECT_EQ(qn_load_attr(x, q("anything")), qn_obj_new_qstr(q("anything")));
    // __getattr__ is not asked for the protocol names.
    qn_obj_t dest[2];
    // echo_name would answer for any name, so a null in dest[0] shows that __getattr__ was passed
    // over for this one.
    qn_load_method_maybe(x, QN_QSTR___get__, dest);
    EXPECT_EQ(dest[0], QN_OBJ_NULL);

    // The nested assignment keeps the class in roots_[3] and its instance in roots_[2] in one
    // statement.
    qn_obj_t plain = roots_[2] = new_instance(roots_[3] = make_class("P", {}, {}));
    EXPECT_FALSE(qn_obj_is_callable(plain));
    qn_obj_t exc = run([&] { qn_call_function_0(plain); });
    EXPECT_EQ(exception_text(exc), "TypeError: 'P' object isn't callable");
    exc = run([&] { qn_binary_op(QN_BINARY_OP_SUBTRACT, plain, small(1)); });
    EXPECT_EQ(exception_text(exc), "TypeError: unsupported types for __sub__: 'P', 'int'");
    // An instance with neither __bool__ nor __len__ counts as true.
    EXPECT_TRUE(qn_obj_is_true(plain));
}

TEST_F(ClassTest, ReflectedAndNotImplemented) {
    qn_obj_t r = roots_[0] = make_class("R", {}, {
        {QN_QSTR___radd__, (qn_obj_t)&add_hundred_obj},
        {QN_QSTR___sub__, (qn_obj_t)&ret_notimplemented_obj},
    });
    qn_obj_t x = roots_[1] = new_instance(r);
    // An int can't add an R by itself, so the right operand's __radd__ is called with 1 and gives
    // 101.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, small(1), x), small(101));
    // The method exists but declines, and the result must be the same TypeError as for a missing
    // method, with both operand types named.
    qn_obj_t exc = run([&] { qn_binary_op(QN_BINARY_OP_SUBTRACT, x, small(1)); });
    EXPECT_EQ(exception_text(exc), "TypeError: unsupported types for __sub__: 'R', 'int'");
}

TEST_F(ClassTest, HashingRules) {
    qn_obj_t plain = roots_[0] = new_instance(roots_[1] = make_class("P", {}, {}));
    // By default the hash is the object's own word, so it depends on identity and not on content.
    EXPECT_EQ(qn_obj_hash(plain), qn_obj_new_small_int((qn_int_t)plain));
    qn_obj_t eq_only = roots_[2] = new_instance(roots_[3] = make_class("E", {}, {{QN_QSTR___eq__, (qn_obj_t)&ret_true_1_obj}}));
    // Defining __eq__ without __hash__ takes the default hash away, since equal objects could
    // otherwise have different hashes.
    qn_obj_t exc = run([&] { qn_obj_hash(eq_only); });
    EXPECT_EQ(exception_text(exc), "TypeError: unhashable type: 'E'");
    // __eq__ is called even for the same object.
    EXPECT_TRUE(qn_obj_equal(eq_only, small(4)));
    // Supplying both methods makes the instance hashable again, with the value __hash__ returns.
    qn_obj_t hashed = roots_[4] = new_instance(roots_[5] = make_class("H", {}, {
        {QN_QSTR___eq__, (qn_obj_t)&ret_true_1_obj}, {QN_QSTR___hash__, (qn_obj_t)&ret_five_obj}}));
    EXPECT_EQ(qn_obj_hash(hashed), small(5));
    // None as __hash__ marks the class unhashable even though it defines no __eq__.
    qn_obj_t none_hash = roots_[6] = new_instance(roots_[7] = make_class("N", {}, {{QN_QSTR___hash__, qn_const_none}}));
    exc = run([&] { qn_obj_hash(none_hash); });
    EXPECT_EQ(exception_text(exc), "TypeError: unhashable type: 'N'");
}

TEST_F(ClassTest, BoolFromUserMethodAndGetitemIteration) {
    qn_obj_t f = roots_[0] = new_instance(roots_[1] = make_class("F", {}, {{QN_QSTR___bool__, (qn_obj_t)&ret_false_obj}}));
    EXPECT_FALSE(qn_obj_is_true(f));
    qn_obj_t seq = roots_[2] = new_instance(roots_[3] = make_class("S", {}, {{QN_QSTR___getitem__, (qn_obj_t)&getitem_upto_three_obj}}));
    qn_obj_iter_buf_t buf;
    // The iterator may keep its state in buf, so buf has to outlive the loop.
    qn_obj_t it = qn_getiter(seq, &buf);
    qn_int_t expected = 0;
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL; expected += 10) {
        EXPECT_EQ(item, small(expected));
    }
    // The items are 0, 10 and 20; expected grows by 10 after each, so 30 shows that the loop saw
    // exactly three.
    EXPECT_EQ(expected, 30);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, small(20), seq), qn_const_true);
    // Without __contains__ the operator walks the items. 25 matches none of them, and the
    // IndexError at index 3 must become a plain False.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, small(25), seq), qn_const_false);
    qn_obj_t plain = roots_[4] = new_instance(roots_[5] = make_class("P", {}, {}));
    qn_obj_t exc = run([&] { qn_getiter(plain, nullptr); });
    EXPECT_EQ(exception_text(exc), "TypeError: 'P' object isn't iterable");
    // Stepping something that isn't an iterator raises; a null return would look like a normal
    // end.
    exc = run([&] { qn_iternext(plain); });
    EXPECT_EQ(exception_text(exc), "TypeError: 'P' object isn't an iterator");
}

TEST_F(ClassTest, InitMustReturnNone) {
    qn_obj_t c = roots_[0] = make_class("C", {}, {{QN_QSTR___init__, (qn_obj_t)&ret_one_var_obj}});
    qn_obj_t exc = run([&] { new_instance(c); });
    // The instance is discarded and the error names the type of the returned value, here the int
    // 1.
    EXPECT_EQ(exception_text(exc), "TypeError: __init__() should return None, not 'int'");
    qn_obj_t ok = roots_[1] = make_class("D", {}, {{QN_QSTR___init__, (qn_obj_t)&ret_none_var_obj}});
    EXPECT_TRUE(qn_obj_is_instance(new_instance(ok)));
}

TEST_F(ClassTest, NativeIntBase) {
    qn_obj_t i = roots_[0] = make_class("I", {(qn_obj_t)&qn_type_int}, {});
    qn_obj_t seven = small(7);
    // The int constructor's argument passes through the class call, so x wraps the native value 7.
    qn_obj_t x = roots_[1] = call_type_object(i, 1, &seven);
    // The operators, hash, repr and conversion below work on the wrapped 7. Results are native
    // small ints and not instances of I: 7 + 1 is the plain 8.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, x, small(1)), small(8));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, small(1), x), small(8));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_LESS, x, small(9)), qn_const_true);
    EXPECT_EQ(qn_obj_hash(x), small(7));
    EXPECT_EQ(print_to_string(x, PRINT_REPR), "7");
    EXPECT_EQ(qn_obj_get_int(x), 7);
    // The cast hands back the wrapped native object itself, and null when the class has no such
    // native base, as with str.
    EXPECT_EQ(qn_obj_cast_to_native_base(x, &qn_type_int), small(7));
    EXPECT_EQ(qn_obj_cast_to_native_base(x, &qn_type_str), QN_OBJ_NULL);
    EXPECT_EQ(qn_builtin_isinstance(x, (qn_obj_t)&qn_type_int), qn_const_true);
    EXPECT_TRUE(qn_obj_equal(x, small(7)));

    // A second native base is a lay-out conflict.
    qn_obj_t exc = run([&] { make_class("J", {i, (qn_obj_t)&qn_type_str}, {}); });
    EXPECT_EQ(exception_text(exc), "TypeError: multiple bases have instance lay-out conflict");

    // Until the native part is built, native code is refused.
    const qn_obj_type_t *native_base = nullptr;
    // This creates the instance without running a constructor. The out parameter reports which
    // native type still has to be built.
    qn_obj_t bare = roots_[2] = qn_obj_new_instance((const qn_obj_type_t *)i, &native_base);
    EXPECT_EQ(native_base, &qn_type_int);
    // With the native part missing there is no value to add to, so the operation has to raise and
    // not read an unfinished object.
    exc = run([&] { qn_binary_op(QN_BINARY_OP_ADD, bare, small(1)); });
    EXPECT_EQ(exception_text(exc), "NotImplementedError: Call super().__init__() before accessing native object.");
    exc = run([&] { qn_obj_cast_to_native_base(bare, &qn_type_int); });
    EXPECT_NE(exc, QN_OBJ_NULL);
}

TEST_F(ClassTest, ExceptionSubclass) {
    qn_obj_t e = roots_[0] = make_class("E", {(qn_obj_t)&qn_type_ValueError}, {});
    qn_obj_t msg = qn_obj_new_qstr(q("x"));
    qn_obj_t x = roots_[1] = call_type_object(e, 1, &msg);
    EXPECT_TRUE(qn_obj_is_exception_instance(x));
    // Matching follows the base chain from E through ValueError to Exception, while KeyError is on
    // a different branch.
    EXPECT_TRUE(qn_obj_exception_match(x, &qn_type_ValueError));
    EXPECT_TRUE(qn_obj_exception_match(x, &qn_type_Exception));
    EXPECT_FALSE(qn_obj_exception_match(x, &qn_type_KeyError));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_EXCEPTION_MATCH, x, e), qn_const_true);
    // The printed name is that of the subclass, not of its native base.
    EXPECT_EQ(exception_text(x), "E: x");
    EXPECT_EQ(print_to_string(x, PRINT_STR), "x");
    EXPECT_EQ(print_to_string(qn_load_attr(x, QN_QSTR_args), PRINT_REPR), "('x',)");
    qn_obj_exception_add_traceback(x, q("x"), 3, q("x"));
    size_t n, *values;
    qn_obj_exception_get_traceback(x, &n, &values);
    // One traceback entry is stored as three values: the two names and the line. The count is 3
    // for that reason, not because the line passed happens to be 3.
    EXPECT_EQ(n, 3u);
    qn_obj_t raised = run([&] { nlr_raise(x); });
    // Raising and catching must hand back the same object, not a copy or the native part inside
    // it.
    EXPECT_EQ(raised, x);
}

TEST_F(ClassTest, PropertiesAndSpecialAccessorRules) {
    // The getter comes first, so passing a count of 1 from the same array makes a property without
    // a setter.
    qn_obj_t prop_args[2] = {(qn_obj_t)&get_stored_obj, (qn_obj_t)&set_stored_doubled_obj};
    qn_obj_t prop = roots_[0] = call_type_object((qn_obj_t)&qn_type_property, 2, prop_args);
    qn_obj_t getter_only = roots_[1] = call_type_object((qn_obj_t)&qn_type_property, 1, prop_args);
    qn_obj_t c = roots_[2] = make_class("C", {}, {{QN_QSTR_value, prop}, {q("ro"), getter_only}});
    // A property among the members sets this flag on the class, which marks that its attribute
    // accesses need more than a plain dict lookup.
    EXPECT_TRUE(((const qn_obj_type_t *)c)->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS);
    qn_obj_t x = roots_[3] = new_instance(c);
    qn_store_attr(x, QN_QSTR_value, small(21));
    EXPECT_EQ(qn_load_attr(x, QN_QSTR_value), small(42));
    // Both properties use get_stored, so the read-only one sees the 21 * 2 = 42 stored through the
    // other.
    EXPECT_EQ(qn_load_attr(x, q("ro")), small(42));
    EXPECT_EQ(qn_load_attr(prop, QN_QSTR_fget), (qn_obj_t)&get_stored_obj);
    EXPECT_EQ(qn_load_attr(getter_only, QN_QSTR_fset), qn_const_none);
    qn_obj_t exc = run([&] { qn_store_attr(x, q("ro"), small(1)); });
    EXPECT_EQ(exception_text(exc), "AttributeError: can't set attribute 'ro'");
    // A property read on the class is the property itself.
    EXPECT_EQ(qn_load_attr(c, QN_QSTR_value), prop);

    // setter() gives a new property with the function replaced.
    qn_obj_t replaced = qn_call_function_1(qn_load_attr(getter_only, QN_QSTR_setter), (qn_obj_t)&set_stored_doubled_obj);
    EXPECT_NE(replaced, getter_only);
    EXPECT_EQ(qn_load_attr(replaced, QN_QSTR_fset), (qn_obj_t)&set_stored_doubled_obj);

    // Adding a property later is allowed until the class has a subclass.
    qn_obj_t a = roots_[4] = make_class("A", {}, {});
    qn_store_attr(a, q("p"), prop);
    EXPECT_TRUE(((const qn_obj_type_t *)a)->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS);
    qn_obj_t b = roots_[5] = make_class("B", {}, {});
    roots_[6] = make_class("BB", {b}, {});
    // B now has the subclass BB, which was built while B had no property, so adding one to B is
    // refused.
    exc = run([&] { qn_store_attr(b, q("p"), prop); });
    EXPECT_EQ(exception_text(exc), "AttributeError: can't add special method to already-subclassed class");
    // A plain value may still be added, and BB finds it because lookups go through the base each
    // time.
    qn_store_attr(b, q("q"), small(1));
    EXPECT_EQ(qn_load_attr(roots_[6], q("q")), small(1));
    // Storing QN_OBJ_NULL deletes the attribute. The second delete finds nothing and raises.
    qn_store_attr(b, q("q"), QN_OBJ_NULL);
    exc = run([&] { qn_store_attr(b, q("q"), QN_OBJ_NULL); });
    EXPECT_EQ(exception_text(exc), "AttributeError: can't set attribute 'q'");
}

TEST_F(ClassTest, DictSnapshotsAreReadOnly) {
    qn_obj_t c = roots_[0] = make_class("C", {}, {{q("x"), small(1)}});
    qn_obj_t x = roots_[1] = new_instance(c);
    qn_store_attr(x, q("y"), small(2));
    qn_obj_t snapshot = roots_[2] = qn_load_attr(x, QN_QSTR___dict__);
    // The fixed flag on the map keeps callers from changing the object's attributes through the
    // returned dict.
    EXPECT_TRUE(qn_obj_dict_get_map(snapshot)->is_fixed);
    EXPECT_EQ(qn_obj_dict_get(snapshot, qn_obj_new_qstr(q("y"))), small(2));
    qn_store_attr(x, q("z"), small(3));
    // The name z was stored after the snapshot was taken, so the snapshot must not show it.
    EXPECT_EQ(qn_obj_dict_get(snapshot, qn_obj_new_qstr(q("z"))), QN_OBJ_NULL);
    qn_obj_t class_dict = qn_load_attr(c, QN_QSTR___dict__);
    EXPECT_TRUE(qn_obj_dict_get_map(class_dict)->is_fixed);
    EXPECT_EQ(qn_obj_dict_get(class_dict, qn_obj_new_qstr(q("x"))), small(1));
    // Built-in types give their own read-only table.
    EXPECT_EQ(qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___dict__),
              (qn_obj_t)QN_OBJ_TYPE_GET_SLOT(&qn_type_object, locals_dict));
}

TEST_F(ClassTest, MemberConversion) {
    // A native method read from its type checks its first argument.
    qn_obj_t upper = roots_[0] = qn_load_attr((qn_obj_t)&qn_type_str, QN_QSTR_upper);
    qn_obj_t text = qn_obj_new_qstr(q("x"));
    // The two results are compared as object words, so the upper-cased string has to come back as
    // the interned "X".
    EXPECT_EQ(qn_call_function_1(upper, text), qn_obj_new_qstr(qstr_from_str("X")));
    // Read from the type and not from a value, the method has no bound self. The caller's first
    // argument takes that place, and its type must be checked before native code uses it.
    qn_obj_t exc = run([&] { qn_call_function_1(upper, small(1)); });
    EXPECT_EQ(exception_text(exc), "TypeError: self must be of type str, not int");
    exc = run([&] { qn_call_function_0(upper); });
    EXPECT_NE(exc, QN_OBJ_NULL);

    // staticmethod and classmethod members.
    qn_obj_t sm = roots_[1] = qn_call_function_1((qn_obj_t)&qn_type_staticmethod, (qn_obj_t)&sum_args_obj);
    qn_obj_t cm = roots_[2] = qn_call_function_1((qn_obj_t)&qn_type_classmethod, (qn_obj_t)&echo_name_obj);
    qn_obj_t c = roots_[3] = make_class("C", {}, {{q("s"), sm}, {q("k"), cm}});
    qn_obj_t x = roots_[4] = new_instance(c);
    // A static method is unwrapped on lookup, so the class and the instance both give the bare
    // function.
    EXPECT_EQ(qn_load_attr(c, q("s")), (qn_obj_t)&sum_args_obj);
    EXPECT_EQ(qn_load_attr(x, q("s")), (qn_obj_t)&sum_args_obj);
    qn_obj_t dest[2];
    qn_load_method(x, q("k"), dest);
    EXPECT_EQ(dest[0], (qn_obj_t)&echo_name_obj);
    // For a class method the second slot holds the class, even though the lookup started from an
    // instance.
    EXPECT_EQ(dest[1], c);
    qn_load_method(c, q("k"), dest);
    EXPECT_EQ(dest[1], c);
    exc = run([] { qn_call_function_0((qn_obj_t)&qn_type_staticmethod); });
    EXPECT_NE(exc, QN_OBJ_NULL);
}

TEST_F(ClassTest, ObjectMethods) {
    qn_obj_t o = roots_[0] = qn_call_function_0((qn_obj_t)&qn_type_object);
    EXPECT_EQ(print_to_string(o, PRINT_REPR).rfind("<object object at ", 0), 0u);
    qn_obj_t exc = run([] { qn_call_function_1((qn_obj_t)&qn_type_object, small(1)); });
    EXPECT_NE(exc, QN_OBJ_NULL);
    qn_obj_t c = roots_[1] = make_class("C", {}, {{QN_QSTR___init__, (qn_obj_t)&ret_one_var_obj}});
    // object.__new__ makes an instance without running __init__.
    qn_obj_t x = roots_[2] = qn_call_function_1(qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___new__), c);
    EXPECT_EQ(qn_obj_get_type(x), (const qn_obj_type_t *)c);
    exc = run([] { qn_call_function_1(qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___new__), (qn_obj_t)&qn_type_int); });
    EXPECT_EQ(exception_text(exc), "TypeError: __new__ arg must be a user-type");
    // The function is read from object itself, so the instance has to be passed as the first of
    // its three arguments.
    qn_obj_t setattr = roots_[3] = qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___setattr__);
    qn_obj_t args[3] = {x, qn_obj_new_qstr(q("y")), small(9)};
    qn_call_function_n_kw(setattr, 3, 0, args);
    EXPECT_EQ(qn_load_attr(x, q("y")), small(9));
    // Replacing just the first argument shows that the target must be an instance of a user class.
    args[0] = small(1);
    exc = run([&] { qn_call_function_n_kw(setattr, 3, 0, args); });
    EXPECT_EQ(exception_text(exc), "TypeError: arg must be user-type");
    qn_obj_t delattr = roots_[4] = qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___delattr__);
    qn_call_function_2(delattr, x, qn_obj_new_qstr(q("y")));
    // The attribute is already gone after the first delete, so the second must raise.
    exc = run([&] { qn_call_function_2(delattr, x, qn_obj_new_qstr(q("y"))); });
    EXPECT_EQ(exception_text(exc), "AttributeError: no such attribute");
    EXPECT_EQ(qn_call_function_1(qn_load_attr((qn_obj_t)&qn_type_object, QN_QSTR___init__), x), qn_const_none);
}

TEST_F(ClassTest, SuperObjects) {
    qn_obj_t a = roots_[0] = make_class("A", {}, {{q("x"), small(1)}, {q("y"), small(1)}});
    qn_obj_t b = roots_[1] = make_class("B", {a}, {{q("x"), small(2)}});
    qn_obj_t inst = roots_[2] = new_instance(b);
    qn_obj_t args[2] = {b, inst};
    qn_obj_t s = roots_[3] = call_type_object((qn_obj_t)&qn_type_super, 2, args);
    // The search starts after B, so x comes from A as 1 although inst itself would give B's 2.
    EXPECT_EQ(qn_load_attr(s, q("x")), small(1));
    EXPECT_EQ(qn_load_attr(s, q("y")), small(1));
    // Falls back to object's own methods.
    qn_obj_t dest[2];
    qn_load_method(s, QN_QSTR___init__, dest);
    // Neither class defines __init__, so object's own is found, and the second slot must hold the
    // real instance and not the super object.
    EXPECT_EQ(dest[1], inst);
    EXPECT_EQ(print_to_string(s, PRINT_STR).rfind("<super: <class 'B'>, <B object at ", 0), 0u);
    qn_obj_t exc = run([&] { qn_load_attr(s, q("missing")); });
    EXPECT_EQ(exception_text(exc), "AttributeError: 'super' object has no attribute 'missing'");

    // The argument-less form.
    dest[0] = b;
    dest[1] = inst;
    qn_load_super_method(q("x"), dest);
    EXPECT_EQ(dest[0], small(1));

    args[0] = small(1);
    exc = run([&] { call_type_object((qn_obj_t)&qn_type_super, 2, args); });
    EXPECT_EQ(exception_text(exc), "TypeError: first argument to super() must be type");
    // int is a type, but inst isn't an instance of it. The error raised for this has an empty
    // message, which leaves just "TypeError: ".
    args[0] = (qn_obj_t)&qn_type_int;
    exc = run([&] { call_type_object((qn_obj_t)&qn_type_super, 2, args); });
    EXPECT_EQ(exception_text(exc), "TypeError: ");
    exc = run([&] { call_type_object((qn_obj_t)&qn_type_super, 1, args); });
    EXPECT_NE(exc, QN_OBJ_NULL);
}

TEST_F(ClassTest, SuperInitBuildsNativeBase) {
    qn_obj_t i = roots_[0] = make_class("I", {(qn_obj_t)&qn_type_int}, {});
    const qn_obj_type_t *native_base = nullptr;
    // The instance starts without its native int, the state in which NativeIntBase shows
    // arithmetic being refused.
    qn_obj_t bare = roots_[1] = qn_obj_new_instance((const qn_obj_type_t *)i, &native_base);
    // Four slots are reserved: the lookup uses the first two for class and instance and then
    // returns function and self in them, and the call's argument follows in the third.
    qn_obj_t dest[4] = {i, bare};
    qn_load_super_method(QN_QSTR___init__, dest);
    dest[2] = small(12);
    // The 1 counts the argument in dest[2] alone; self in dest[1] isn't counted. The call builds
    // the native part from 12.
    EXPECT_EQ(qn_call_method_n_kw(1, 0, dest), qn_const_none);
    // 12 * 2 = 24 shows that the native value is in place and usable in the same object that began
    // without one.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MULTIPLY, bare, small(2)), small(24));
}

}  // namespace
