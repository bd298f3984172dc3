// Exception objects, their attributes, tracebacks and printed form.
#include <string>

#include "py/qnerrno.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Builds exception objects directly through the C interface and checks their printed forms,
// attributes, type matching, tracebacks and chaining. The helpers wrap the shared attribute
// function for loading and storing, and collect printed output into a string for exact comparison.
// Later tests push the limits: a chain of 2000 exceptions, a traceback that reaches its cap, and
// exceptions raised with the heap locked or removed. Those last two change the state of the heap
// and put it back before they end.
class Exceptions : public VmTest {};

qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
    return qn_obj_new_exception_args(type, args.size(), args.begin());
}

qn_obj_t text(const char *s) {
    return qn_obj_new_str(s, strlen(s));
}

qn_obj_t load_attr(qn_obj_t exc, qstr attr) {
    // Two null slots ask for a load. A slot that is still null afterwards means the type has no
    // such attribute, as for value on a ValueError.
    qn_obj_t dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    qn_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

void store_attr(qn_obj_t exc, qstr attr, qn_obj_t value) {
    // The sentinel in the first slot turns the same call into a store of the second slot.
    qn_obj_t dest[2] = {QN_OBJ_SENTINEL, value};
    qn_obj_exception_attr(exc, attr, dest);
}

// A limit of 0 prints the whole traceback, a positive one keeps that many outermost entries and a
// negative one that many innermost entries.
std::string printed(qn_obj_t exc, qn_int_t limit = 0) {
    StringPrinter p;
    qn_obj_print_exception_with_limit(&p.print, exc, limit);
    return p.text;
}

TEST_F(Exceptions, PrintKinds) {
    // Each row gives the three printed forms of one exception: the bare message, the message
    // behind the type name, and the constructor form. A single argument keeps the trailing comma
    // of a one-element tuple in the last form.
    struct {
        const char *what;
        qn_obj_t exc;
        const char *str, *exc_line, *repr;
    } cases[] = {
        {"no arguments", make(&qn_type_ValueError, {}), "", "ValueError: ", "ValueError()"},
        {"one argument", make(&qn_type_ValueError, {text("bad")}), "bad", "ValueError: bad", "ValueError('bad',)"},
        {"two arguments", make(&qn_type_KeyError, {qn_obj_new_small_int(1), text("x")}), "(1, 'x')",
         "KeyError: (1, 'x')", "KeyError(1, 'x')"},
        {"errno", make(&qn_type_OSError, {qn_obj_new_small_int(QN_ENOENT)}), "[Errno 2] No such file or directory",
         "OSError: [Errno 2] No such file or directory", "OSError(2,)"},
        {"errno and text", make(&qn_type_OSError, {qn_obj_new_small_int(QN_ENOENT), text("/x")}),
         "[Errno 2] No such file or directory: /x", "OSError: [Errno 2] No such file or directory: /x",
         "OSError(2, '/x')"},
        {"errno without a description", make(&qn_type_OSError, {qn_obj_new_small_int(9999)}), "9999",
         "OSError: 9999", "OSError(9999,)"},
        {"OSError with a text", make(&qn_type_OSError, {text("gone")}), "gone", "OSError: gone", "OSError('gone',)"},
        {"only OSError itself decodes errno", make(&qn_type_TimeoutError, {qn_obj_new_small_int(QN_ETIMEDOUT)}), "116",
         "TimeoutError: 116", "TimeoutError(116,)"},
    };
    // The row's label is added to a failure, since the line number is the same for all rows.
    for (auto &c : cases) {
        EXPECT_EQ(print_to_string(c.exc, PRINT_STR), c.str) << c.what;
        EXPECT_EQ(print_to_string(c.exc, PRINT_EXC), c.exc_line) << c.what;
        EXPECT_EQ(print_to_string(c.exc, PRINT_REPR), c.repr) << c.what;
    }
}

TEST_F(Exceptions, Attributes) {
    qn_obj_t stop = make(&qn_type_StopIteration, {qn_obj_new_small_int(5)});
    EXPECT_EQ(load_attr(stop, QN_QSTR_value), qn_obj_new_small_int(5));
    // Null, not None: the attribute does not exist on this type, while a StopIteration without
    // arguments has it and gives None.
    EXPECT_EQ(load_attr(make(&qn_type_ValueError, {qn_obj_new_small_int(5)}), QN_QSTR_value), QN_OBJ_NULL);
    EXPECT_EQ(load_attr(make(&qn_type_StopIteration, {}), QN_QSTR_value), qn_const_none);

    qn_obj_t os = make(&qn_type_OSError, {qn_obj_new_small_int(QN_EIO)});
    EXPECT_EQ(load_attr(os, QN_QSTR_errno), qn_obj_new_small_int(5));
    // With only a number given, the text is looked up from it; when the caller passes a text, as
    // in os5 below, that same object comes back.
    EXPECT_EQ(print_to_string(load_attr(os, QN_QSTR_strerror), PRINT_STR), "Input/output error");
    EXPECT_EQ(load_attr(os, QN_QSTR_filename), qn_const_none);
    // The second file name is the fifth argument, index 4; the None at index 3 lies between the
    // two names.
    qn_obj_t five[5] = {qn_obj_new_small_int(2), text("e"), text("a"), qn_const_none, text("b")};
    qn_obj_t os5 = qn_obj_new_exception_args(&qn_type_OSError, 5, five);
    EXPECT_EQ(load_attr(os5, QN_QSTR_strerror), five[1]);
    EXPECT_EQ(load_attr(os5, QN_QSTR_filename), five[2]);
    EXPECT_EQ(load_attr(os5, QN_QSTR_filename2), five[4]);
    EXPECT_EQ(load_attr(make(&qn_type_OSError, {}), QN_QSTR_strerror), qn_const_none);

    qn_obj_t a = make(&qn_type_ValueError, {});
    qn_obj_t b = make(&qn_type_TypeError, {});
    EXPECT_EQ(load_attr(a, QN_QSTR___cause__), qn_const_none);
    store_attr(a, QN_QSTR___cause__, b);
    EXPECT_EQ(load_attr(a, QN_QSTR___cause__), b);
    EXPECT_EQ(load_attr(a, QN_QSTR___suppress_context__), qn_const_true);
    // None is accepted as a value and clears the cause.
    store_attr(a, QN_QSTR___cause__, qn_const_none);
    EXPECT_EQ(load_attr(a, QN_QSTR___cause__), qn_const_none);
    // Anything but an exception or None is refused, and the message names both the attribute and
    // the type given.
    qn_obj_t raised = catch_raise([a] { store_attr(a, QN_QSTR___context__, qn_obj_new_small_int(1)); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "__context__ must be of type BaseException or None, not int");
    raised = catch_raise([a] { store_attr(a, QN_QSTR___traceback__, qn_obj_new_small_int(1)); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "__traceback__ must be of type traceback or None, not int");
}

TEST_F(Exceptions, MatchingFollowsTheHierarchy) {
    qn_obj_t exc = make(&qn_type_BrokenPipeError, {});
    // The list climbs from the object's own type through its bases, so a match must work at every
    // level.
    for (const qn_obj_type_t *base : {&qn_type_BrokenPipeError, &qn_type_ConnectionError, &qn_type_OSError,
                                      &qn_type_Exception, &qn_type_BaseException}) {
        EXPECT_TRUE(qn_obj_exception_match(exc, base)) << qstr_str(base->name);
    }
    EXPECT_FALSE(qn_obj_exception_match(exc, &qn_type_ValueError));
    // Matching takes an exception type as well as an instance on its left side.
    EXPECT_TRUE(qn_obj_exception_match((qn_obj_t)&qn_type_KeyError, &qn_type_LookupError));
    EXPECT_TRUE(qn_obj_is_exception_type((qn_obj_t)&qn_type_FutureWarning));
    EXPECT_FALSE(qn_obj_is_exception_type((qn_obj_t)&qn_type_int));
    EXPECT_TRUE(qn_obj_is_exception_instance(exc));
    EXPECT_FALSE(qn_obj_is_exception_instance(qn_const_none));
    // The constructor takes no keywords.
    qn_obj_t kw[2] = {qn_obj_new_qstr(QN_QSTR_value), qn_const_none};
    // The array holds a name and a value, which is one keyword; hence two elements for a count of
    // 1.
    qn_obj_t raised = catch_raise([&] { qn_obj_exception_make_new(&qn_type_ValueError, 0, 1, kw); });
    EXPECT_TRUE(qn_obj_is_type(raised, &qn_type_TypeError));
}

TEST_F(Exceptions, TracebackText) {
    qn_obj_t exc = qn_obj_new_exception_msg(&qn_type_ValueError, QN_ERROR_TEXT("division by zero"));
    qstr file = qstr_from_str("code.py");
    // Entries are added from the innermost frame outwards, as an exception unwinds, and printed in
    // reverse so that the most recent call comes last.
    qn_obj_exception_add_traceback(exc, file, 3, qstr_from_str("inner"));
    qn_obj_exception_add_traceback(exc, file, 7, qstr_from_str("outer"));
    qn_obj_exception_add_traceback(exc, file, 10, QN_QSTR__lt_module_gt_);
    // A block name of 0 leaves out the ", in ..." part of the line.
    qn_obj_exception_add_traceback(exc, qstr_from_str("lib.py"), 1, 0);
    EXPECT_EQ(printed(exc),
              "Traceback (most recent call last):\n"
              "  File \"lib.py\", line 1\n"
              "  File \"code.py\", line 10, in <module>\n"
              "  File \"code.py\", line 7, in outer\n"
              "  File \"code.py\", line 3, in inner\n"
              "ValueError: division by zero\n");
    EXPECT_EQ(printed(exc, 2),
              "Traceback (most recent call last):\n"
              "  File \"lib.py\", line 1\n"
              "  File \"code.py\", line 10, in <module>\n"
              "ValueError: division by zero\n");
    // The innermost entry was the first one added, so a negative limit picks from the start of the
    // stored list.
    EXPECT_EQ(printed(exc, -1),
              "Traceback (most recent call last):\n"
              "  File \"code.py\", line 3, in inner\n"
              "ValueError: division by zero\n");
    // A limit beyond the four stored entries simply prints them all.
    EXPECT_EQ(printed(exc, 99), printed(exc));
    // Without any traceback entries the heading line is left out as well.
    EXPECT_EQ(printed(make(&qn_type_ValueError, {})), "ValueError: \n");
}

TEST_F(Exceptions, ChainsPrintOldestFirst) {
    qstr file = qstr_from_str("code.py");
    qn_obj_t first = make(&qn_type_KeyError, {text("k")});
    qn_obj_exception_add_traceback(first, file, 2, QN_QSTR__lt_module_gt_);
    qn_obj_t second = make(&qn_type_ValueError, {text("during")});
    qn_obj_exception_add_traceback(second, file, 4, QN_QSTR__lt_module_gt_);
    // A context link gives the "During handling" text between two exceptions, a cause link the
    // "direct cause" text.
    store_attr(second, QN_QSTR___context__, first);
    qn_obj_t third = make(&qn_type_RuntimeError, {text("from")});
    qn_obj_exception_add_traceback(third, file, 6, QN_QSTR__lt_module_gt_);
    store_attr(third, QN_QSTR___cause__, second);
    EXPECT_EQ(printed(third),
              "Traceback (most recent call last):\n"
              "  File \"code.py\", line 2, in <module>\n"
              "KeyError: k\n"
              "\n"
              "During handling of the above exception, another exception occurred:\n"
              "\n"
              "Traceback (most recent call last):\n"
              "  File \"code.py\", line 4, in <module>\n"
              "ValueError: during\n"
              "\n"
              "The above exception was the direct cause of the following exception:\n"
              "\n"
              "Traceback (most recent call last):\n"
              "  File \"code.py\", line 6, in <module>\n"
              "RuntimeError: from\n");
    // A cause wins over a context once set; a cycle prints each once.
    store_attr(first, QN_QSTR___context__, third);
    // The links now run from third to second to first and back to third.
    std::string cyclic = printed(third);
    // The first and last occurrence are at the same place, so the text does not appear twice.
    EXPECT_EQ(cyclic.find("RuntimeError"), cyclic.rfind("RuntimeError"));
    EXPECT_NE(cyclic.find("KeyError: k"), std::string::npos);
    // Printing leaves no exception marked.
    EXPECT_FALSE(qn_obj_exception_get_native(first)->marked);
    EXPECT_FALSE(qn_obj_exception_get_native(third)->marked);
}

TEST_F(Exceptions, LongChainsDoNotRecurse) {
    qn_obj_t newest = make(&qn_type_ValueError, {qn_obj_new_small_int(0)});
    // The loop moves newest along to each older exception, so the head of the chain has to be
    // remembered here.
    qn_obj_t keep = newest;
    for (int i = 1; i < 2000; ++i) {
        qn_obj_t older = make(&qn_type_ValueError, {qn_obj_new_small_int(i)});
        store_attr(newest, QN_QSTR___context__, older);
        newest = older;
    }
    std::string text_out = printed(keep);
    // "ValueError: 0" with its newline is 14 characters, so the newest exception must end the
    // output.
    EXPECT_EQ(text_out.rfind("ValueError: 0\n"), text_out.size() - 14);
    EXPECT_EQ(text_out.find("ValueError: 1999\n"), 0u);
}

TEST_F(Exceptions, TracebackStopsAtItsSixteenBitCap) {
    qn_obj_t exc = make(&qn_type_ValueError, {});
    // Each entry takes three words, so 22000 entries ask for 66000, more than the 65535 a 16-bit
    // count can hold.
    for (int i = 0; i < 22000; ++i) {
        qn_obj_exception_add_traceback(exc, QN_QSTR_main, i, 0);
    }
    size_t n, *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, (size_t)QUARN_TRACEBACK_MAX_WORDS);
    // The traceback stops at a whole entry, never in the middle of one.
    EXPECT_EQ(n % 3, 0u);
    // The line is the middle word of an entry, and the lines count up from 0. The last kept entry
    // therefore holds n / 3 - 1: the earliest entries stay and later ones are dropped.
    EXPECT_EQ(values[n - 2], n / 3 - 1);
}

TEST_F(Exceptions, OutOfMemoryFallsBackToTheEmergencyObjects) {
    // A locked heap refuses every allocation, as an exhausted one would.
    gc_lock();
    qn_obj_t exc = qn_obj_new_exception_msg(&qn_type_ValueError, QN_ERROR_TEXT("division by zero"));
    // Compared by address: with no memory to be had, the object set aside in the VM state is
    // handed out.
    EXPECT_EQ(exc, (qn_obj_t)&QN_STATE_VM(qn_emergency_exception_obj));
    qn_obj_exception_add_traceback(exc, QN_QSTR_main, 1, 0);
    size_t n, *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    // Three words are one entry, recorded although the heap is locked.
    EXPECT_EQ(n, 3u);
    // Taken again, the emergency traceback starts empty.
    qn_obj_t again = qn_obj_new_exception(&qn_type_TypeError);
    qn_obj_exception_add_traceback(again, QN_QSTR_main, 2, 0);
    qn_obj_exception_get_traceback(again, &n, &values);
    // Had the entry from the first use been kept, this would be 6.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(values[1], 2u);
    // The checks above do not end the test on failure, so the heap is unlocked either way.
    gc_unlock();
}

TEST_F(Exceptions, WithoutAHeapTheEmergencyObjectIsUsed) {
    gc_deinit();
    qn_obj_t exc = qn_obj_new_exception_msg(&qn_type_ValueError, QN_ERROR_TEXT("division by zero"));
    EXPECT_EQ(exc, (qn_obj_t)&QN_STATE_VM(qn_emergency_exception_obj));
    // Only the type survives here; the message is gone, leaving the space after the colon.
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "ValueError: ");
    // Sets the heap up again over the fixture's own memory, so that code running after this test
    // finds one.
    gc_init(heap_, heap_ + kHeapBytes);
}

}  // namespace
