// The traceback module's print_exception and format_exception.
#include <string>

#include "py/map.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Calls the module's C entry points directly, with one exception as the positional argument and a
// hand-built keyword map. The shared exception has two traceback entries and an explicit cause, so
// the chain, tb and limit options each have something to leave out. The tests compare the complete
// text, check rejected arguments, and make sure that the exception's own fields survive both a
// normal call and one that raises midway.
class TracebackModule : public VmTest {
protected:
    // The exception and its cause, kept where collections see them.
    qn_obj_t &exc() { return roots_[0]; }
    // Returned by reference, so assigning through it in SetUp stores into the root slot itself.
    qn_obj_t &cause() { return roots_[1]; }

    void SetUp() override {
        VmTest::SetUp();
        qstr file = qstr_from_str("code.py");
        cause() = qn_obj_new_exception(&qn_type_KeyError);
        exc() = qn_obj_new_exception_msg(&qn_type_ValueError, QN_ERROR_TEXT("division by zero"));
        qn_obj_exception_add_traceback(exc(), file, 3, qstr_from_str("inner"));
        qn_obj_exception_add_traceback(exc(), file, 9, QN_QSTR__lt_module_gt_);
        // Together with the flag below this gives the state that "raise ... from ..." leaves
        // behind.
        qn_obj_exception_get_native(exc())->cause = cause();
        qn_obj_exception_get_native(exc())->suppress_context = true;
    }

    // format_exception with keyword arguments given as (qstr, value) pairs.
    std::string format(std::initializer_list<std::pair<qstr, qn_obj_t>> kw) {
        qn_map_t map;
        qn_map_init(&map, 0);
        for (auto &p : kw) {
            // The lookup adds the key if needed and returns its slot, and the value is written
            // through that; a repeated key would overwrite the earlier value.
            qn_map_lookup(&map, qn_obj_new_qstr(p.first), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = p.second;
        }
        qn_obj_t list = traceback_format_exception(1, &exc(), &map);
        size_t n;
        qn_obj_t *items;
        qn_obj_get_array(list, &n, &items);
        // The whole report, chained cause included, comes back as a single list item.
        EXPECT_EQ(n, 1u);
        size_t len;
        const char *data = qn_obj_str_get_data(items[0], &len);
        return std::string(data, len);
    }
};

// The cause has no traceback entries, so it prints without a header, and with no arguments nothing
// follows the colon and space.
const char kCauseText[] =
    "KeyError: \n"
    "\n"
    "The above exception was the direct cause of the following exception:\n"
    "\n";
const char kTracebackText[] =
    "Traceback (most recent call last):\n"
    "  File \"code.py\", line 9, in <module>\n"
    "  File \"code.py\", line 3, in inner\n";
const char kLastLine[] = "ValueError: division by zero\n";

TEST_F(TracebackModule, FormatOptions) {
    EXPECT_EQ(format({}), std::string(kCauseText) + kTracebackText + kLastLine);
    EXPECT_EQ(format({{QN_QSTR_chain, qn_const_false}}), std::string(kTracebackText) + kLastLine);
    EXPECT_EQ(format({{QN_QSTR_chain, qn_const_false}, {QN_QSTR_tb, qn_const_none}}), kLastLine);
    // The limit counts from the outermost entry: the module line stays and inner is dropped.
    EXPECT_EQ(format({{QN_QSTR_chain, qn_const_false}, {QN_QSTR_limit, qn_obj_new_small_int(1)}}),
              "Traceback (most recent call last):\n"
              "  File \"code.py\", line 9, in <module>\n"
              + std::string(kLastLine));
    // The exception is left as it was.
    EXPECT_EQ(format({}), std::string(kCauseText) + kTracebackText + kLastLine);
}

TEST_F(TracebackModule, ArgumentErrors) {
    // The file row shows a difference between the two functions: print_exception takes a stream
    // under that name, as the last test does, but format_exception rejects it.
    struct {
        qstr key;
        qn_obj_t value;
        const char *message;
    } cases[] = {
        {QN_QSTR_value, qn_obj_new_small_int(1), "invalid exception"},
        {QN_QSTR_file, qn_const_none, "unexpected keyword argument 'file'"},
        {QN_QSTR_tb, qn_obj_new_small_int(1), "tb must be of type traceback or None, not int"},
    };
    for (auto &c : cases) {
        qn_obj_t raised = catch_raise([&] { format({{c.key, c.value}}); });
        ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_TypeError)) << c.message;
        EXPECT_EQ(print_to_string(raised, PRINT_STR), c.message);
    }
}

// A stream that accepts a few bytes and then fails.
struct failing_stream_t {
    // The base must stay the first member, because the object pointer is cast straight to this
    // struct and back.
    qn_obj_base_t base;
    size_t room;
};

// Takes a write whole or not at all. A size equal to the remaining room still succeeds; a larger
// one leaves room unchanged and reports an error code.
qn_uint_t failing_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    failing_stream_t *self = (failing_stream_t *)self_in;
    if (size > self->room) {
        *errcode = 5;
        return QN_STREAM_ERROR;
    }
    // Cannot wrap below zero, since larger sizes have already returned.
    self->room -= size;
    return size;
}

const qn_stream_p_t failing_stream_p = {QN_QSTR_write, nullptr, failing_write, nullptr, 0, 0, 0, 0};

QN_DEFINE_CONST_OBJ_TYPE(failing_stream_type, QN_QSTR_object, QN_TYPE_FLAG_NONE,
    protocol, &failing_stream_p);

TEST_F(TracebackModule, FieldsAreRestoredWhenPrintingRaises) {
    failing_stream_t *stream = qn_obj_malloc(failing_stream_t, &failing_stream_type);
    // The report is the 29-byte last line alone, so five bytes run out however the output is split
    // into writes.
    stream->room = 5;
    qn_map_t map;
    qn_map_init(&map, 0);
    qn_map_lookup(&map, qn_obj_new_qstr(QN_QSTR_file), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = (qn_obj_t)stream;
    // Turning off chain and tb asks for output without the cause and the traceback, the two fields
    // checked after the failure.
    qn_map_lookup(&map, qn_obj_new_qstr(QN_QSTR_chain), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = qn_const_false;
    qn_map_lookup(&map, qn_obj_new_qstr(QN_QSTR_tb), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = qn_const_none;
    qn_obj_exception_t *native = qn_obj_exception_get_native(exc());
    // Saved before the call, so the check below compares the same traceback object and not just
    // its contents.
    qn_obj_traceback_t *traceback = native->traceback;
    qn_obj_t raised = catch_raise([&] { traceback_print_exception(1, &exc(), &map); });
    ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_OSError));
    EXPECT_EQ(native->traceback, traceback);
    EXPECT_EQ(native->cause, cause());
}

}  // namespace
