// io.StringIO and io.BytesIO: construction, the stream operations, the
// Python methods and the size checks of writes and seeks.
#include "py/qnerrno.h"
#include "tests/unit/str_fixture.h"

namespace {

// Drives StringIO and BytesIO objects on two levels and checks that both agree about contents,
// position and errors. Most steps go through the Python methods with call_method. Others call the
// stream protocol functions directly to see the error codes, or read the object's record to see
// its buffer, its position and the object it borrows from. The steps within a test depend on their
// order, because reads, writes and seeks move one position that later steps start from.
class StringIOTest : public VmTest {
protected:
    // Calls the type's constructor slot with positional arguments only, the 0 being the keyword
    // count. The array behind args lives only as long as the calling expression, so it cannot be
    // kept for later.
    qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
        return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
    }
    // Gives the functions beneath the Python methods, which report failure by a return value and
    // errcode where the methods raise.
    const qn_stream_p_t *stream(qn_obj_t o) {
        return (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT(qn_obj_get_type(o), protocol);
    }
    // An unchecked cast: the object must be a StringIO or a BytesIO.
    qn_obj_stringio_t *record(qn_obj_t o) {
        return (qn_obj_stringio_t *)o;
    }
};

qn_obj_t i(int v) {
    return qn_obj_new_small_int(v);
}

TEST_F(StringIOTest, BorrowsItsInitialValueUntilTheFirstWrite) {
    roots_[0] = str_obj("abc");
    roots_[1] = make(&qn_type_stringio, {roots_[0]});
    // The record stays in place during the test, but its buffer is replaced by the first write, so
    // s->vstr->buf is read afresh at each check.
    qn_obj_stringio_t *s = record(roots_[1]);
    EXPECT_EQ((const char *)s->vstr->buf, qn_obj_str_get_str(roots_[0]));
    // ref_obj names the object whose bytes are borrowed. It becomes null once the stream has a
    // buffer of its own.
    EXPECT_EQ(s->ref_obj, roots_[0]);
    EXPECT_EQ(repr_of(call_method(roots_[1], "read", {i(2)})), "'ab'");
    EXPECT_EQ((const char *)s->vstr->buf, qn_obj_str_get_str(roots_[0]));
    // Writing past the end fills the gap with zero bytes.
    EXPECT_EQ(call_method(roots_[1], "seek", {i(10)}), i(10));
    // The text ends at 3 and the position is 10, so offsets 3 to 9 become seven zero bytes, z
    // lands at 10 and tell gives 11.
    EXPECT_EQ(call_method(roots_[1], "write", {str_obj("z")}), i(1));
    EXPECT_NE((const char *)s->vstr->buf, qn_obj_str_get_str(roots_[0]));
    EXPECT_EQ(s->ref_obj, QN_OBJ_NULL);
    EXPECT_EQ(repr_of(call_method(roots_[1], "getvalue", {})), "'abc\\x00\\x00\\x00\\x00\\x00\\x00\\x00z'");
    // Strings are immutable, so the write must have gone to a copy.
    EXPECT_EQ(str_text(roots_[0]), "abc");
    EXPECT_EQ(call_method(roots_[1], "tell", {}), i(11));
}

TEST_F(StringIOTest, Construction) {
    roots_[0] = make(&qn_type_bytesio, {});
    EXPECT_EQ(record(roots_[0])->vstr->alloc, 16u);
    // An int argument is a capacity and not content: 100 bytes are reserved, yet getvalue is still
    // empty.
    roots_[0] = make(&qn_type_bytesio, {i(100)});
    EXPECT_EQ(record(roots_[0])->vstr->alloc, 100u);
    EXPECT_EQ(repr_of(call_method(roots_[0], "getvalue", {})), "b''");
    roots_[1] = bytearray_obj("xyz");
    roots_[0] = make(&qn_type_bytesio, {roots_[1]});
    EXPECT_EQ(call_method(roots_[0], "tell", {}), i(0));
    EXPECT_EQ(repr_of(call_method(roots_[0], "read", {})), "b'xyz'");
    EXPECT_EQ(raised_type([&] { make(&qn_type_bytesio, {i(-1)}); }), &qn_type_ValueError);
    EXPECT_EQ(raised_type([&] { make(&qn_type_stringio, {qn_const_none}); }), &qn_type_TypeError);
    StringPrinter p;
    qn_obj_print_helper(&p.print, roots_[0], PRINT_REPR);
    char want[64];
    // The repr contains the object's own address, so the expected text can only be built at run
    // time.
    snprintf(want, sizeof(want), "<io.BytesIO 0x%x>", (unsigned)roots_[0]);
    EXPECT_EQ(p.text, want);
    roots_[2] = make(&qn_type_stringio, {});
    // rfind with start 0 can match only at the beginning, which makes this a test of the prefix.
    EXPECT_EQ(print_to_string(roots_[2], PRINT_STR).rfind("<io.StringIO 0x", 0), 0u);
}

TEST_F(StringIOTest, ReadingLinesAndUnits) {
    roots_[0] = make(&qn_type_stringio, {str_obj("\xc3\xa9t\xc3\xa9\nline two\nlast")});
    // StringIO counts characters: these two take three bytes.
    EXPECT_EQ(repr_of(call_method(roots_[0], "read", {i(2)})), "'\xc3\xa9t'");
    EXPECT_EQ(repr_of(call_method(roots_[0], "readline", {})), "'\xc3\xa9\\n'");
    // The limit ends the read inside the line, and the next readline picks up at ' two'.
    EXPECT_EQ(repr_of(call_method(roots_[0], "readline", {i(4)})), "'line'");
    EXPECT_EQ(repr_of(call_method(roots_[0], "readline", {qn_const_none})), "' two\\n'");
    EXPECT_EQ(repr_of(call_method(roots_[0], "readline", {})), "'last'");
    // At the end the answer is an empty string and not an error.
    EXPECT_EQ(repr_of(call_method(roots_[0], "readline", {})), "''");
    EXPECT_EQ(repr_of(call_method(roots_[0], "read", {})), "''");
    // Iteration runs line by line.
    call_method(roots_[0], "seek", {i(0)});
    qn_obj_t it = qn_getiter(roots_[0], nullptr);
    std::string lines;
    for (qn_obj_t line; (line = qn_iternext(it)) != QN_OBJ_NULL;) {
        lines += repr_of(line);
    }
    // The reprs are joined without a separator, hence the doubled quotes.
    EXPECT_EQ(lines, "'\xc3\xa9t\xc3\xa9\\n''line two\\n''last'");
    // BytesIO counts bytes and reads into buffers.
    roots_[1] = make(&qn_type_bytesio, {bytes_obj("\xc3\xa9xyz")});
    EXPECT_EQ(repr_of(call_method(roots_[1], "read", {i(1)})), "b'\\xc3'");
    roots_[2] = bytearray_obj("....");
    // Four bytes remain and the buffer holds four. The next call finds the end, returns 0 and
    // leaves the buffer alone.
    EXPECT_EQ(call_method(roots_[1], "readinto", {roots_[2]}), i(4));
    EXPECT_EQ(repr_of(roots_[2]), "bytearray(b'\\xa9xyz')");
    EXPECT_EQ(call_method(roots_[1], "readinto", {roots_[2]}), i(0));
    // Two back from the end of five bytes is offset 3, the 'y'. The limit of 1 then replaces only
    // the first byte of the buffer.
    call_method(roots_[1], "seek", {i(-2), i(2)});
    EXPECT_EQ(call_method(roots_[1], "readinto", {roots_[2], i(1)}), i(1));
    EXPECT_EQ(repr_of(roots_[2]), "bytearray(b'yxyz')");
}

TEST_F(StringIOTest, WritingAndSeeking) {
    roots_[0] = make(&qn_type_bytesio, {});
    EXPECT_EQ(call_method(roots_[0], "write", {bytes_obj("hello")}), i(5));
    EXPECT_EQ(call_method(roots_[0], "write", {bytearray_obj("!!")}), i(2));
    struct {
        // The rows build on one another, with 7 bytes in the stream: 2, then 2 + 3 = 5, then 7 - 1
        // = 6. The two seeks by -100 stop at 0, and 7 + 50 = 57 shows that a seek may pass the
        // end.
        int offset, whence, want;
    } seeks[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 6}, {-100, 1, 0}, {-100, 2, 0}, {50, 2, 57}, {0, 1, 57}};
    for (const auto &s : seeks) {
        EXPECT_EQ(call_method(roots_[0], "seek", {i(s.offset), i(s.whence)}), i(s.want)) << s.offset << "," << s.whence;
    }
    call_method(roots_[0], "seek", {i(1)});
    call_method(roots_[0], "write", {bytes_obj("EL")});
    // The length is still 7: the seek to 57 alone added nothing, and the write at 1 replaced two
    // bytes.
    EXPECT_EQ(repr_of(call_method(roots_[0], "getvalue", {})), "b'hELlo!!'");
    EXPECT_EQ(call_method(roots_[0], "flush", {}), qn_const_none);
    roots_[1] = make(&qn_type_stringio, {});
    // The count returned is in characters, 2 for these four bytes.
    EXPECT_EQ(call_method(roots_[1], "write", {str_obj("\xc3\xa9\xc3\xa9")}), i(2));
    EXPECT_EQ(raised_type([&] { call_method(roots_[1], "write", {bytes_obj("x")}); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "write", {i(3)}); }), &qn_type_TypeError);
    // Through the stream protocol.
    int errcode = 0;
    EXPECT_EQ(stream(roots_[1])->is_text, 1);
    EXPECT_EQ(stream(roots_[0])->is_text, 0);
    EXPECT_EQ(stream(roots_[1])->write(roots_[1], "x", 1, &errcode), 1u);
    // A request the stream does not support gives the error value and sets errcode.
    EXPECT_EQ(stream(roots_[1])->ioctl(roots_[1], QN_STREAM_POLL, 0, &errcode), QN_STREAM_ERROR);
    EXPECT_EQ(errcode, QN_EINVAL);
}

// A write or seek whose end position does not fit the word was done with a
// wrapped position.
TEST_F(StringIOTest, PositionsThatOverflowTheWordFail) {
    roots_[0] = make(&qn_type_bytesio, {bytes_obj("abc")});
    int errcode = 0;
    qn_stream_seek_t seek = {QN_SMALL_INT_MAX, 1};
    const qn_stream_p_t *s = stream(roots_[0]);
    // A failure here ends the test, because the overflow below depends on the position these seeks
    // build up.
    ASSERT_EQ(s->ioctl(roots_[0], QN_STREAM_SEEK, (uintptr_t)&seek, &errcode), 0u);
    seek.offset = INT32_MAX;
    ASSERT_EQ(s->ioctl(roots_[0], QN_STREAM_SEEK, (uintptr_t)&seek, &errcode), 0u);
    // The position is now (2^30 - 1) + (2^31 - 1); one more step overflows
    // and leaves it where it was.
    seek.offset = INT32_MAX;
    // The sum would be 3221225470 + 2147483647 = 5368709117, above the 32-bit limit of 4294967295.
    EXPECT_EQ(s->ioctl(roots_[0], QN_STREAM_SEEK, (uintptr_t)&seek, &errcode), QN_STREAM_ERROR);
    EXPECT_EQ(errcode, QN_EINVAL);
    EXPECT_EQ(record(roots_[0])->pos, (qn_uint_t)QN_SMALL_INT_MAX + (qn_uint_t)INT32_MAX);
    errcode = 0;
    char data[8] = {};
    // Set directly to leave three steps before the limit. Eight more bytes would wrap the end
    // position to 4, inside the buffer.
    record(roots_[0])->pos = UINT32_MAX - 3;
    EXPECT_EQ(s->write(roots_[0], data, 8, &errcode), QN_STREAM_ERROR);
    EXPECT_EQ(errcode, QN_EFBIG);
    EXPECT_EQ(repr_of(call_method(roots_[0], "getvalue", {})), "b'abc'");
    // The Python method reports the failure as OSError.
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "write", {bytes_obj("12345678")}); }), &qn_type_OSError);
}

TEST_F(StringIOTest, ClosedStreamsRefuseEveryOperation) {
    roots_[0] = make(&qn_type_stringio, {str_obj("abc")});
    qn_obj_t dest[2];
    qn_load_method(roots_[0], QN_QSTR___enter__, dest);
    EXPECT_EQ(qn_call_method_n_kw(0, 0, dest), roots_[0]);
    qn_load_method(roots_[0], QN_QSTR___exit__, dest);
    // The layout is function, self, then the three arguments a with statement passes to __exit__.
    // None for all three means that no exception occurred.
    qn_obj_t call[5] = {dest[0], dest[1], qn_const_none, qn_const_none, qn_const_none};
    EXPECT_EQ(qn_call_method_n_kw(3, 0, call), qn_const_none);
    // A null vstr marks the stream as closed, and the operations below must notice it before they
    // touch the buffer.
    EXPECT_EQ(record(roots_[0])->vstr, nullptr);
    const char *methods[] = {"read", "readline", "getvalue", "tell", "flush"};
    for (const char *m : methods) {
        qn_obj_t exc = catch_raise([&] { call_method(roots_[0], m, {}); });
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_ValueError) << m;
        EXPECT_EQ(print_to_string(exc, PRINT_STR), "I/O operation on closed file") << m;
    }
    // Write and seek need an argument, so they cannot join the loop above.
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "write", {str_obj("x")}); }), &qn_type_ValueError);
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "seek", {i(0)}); }), &qn_type_ValueError);
    // Closing again is harmless.
    EXPECT_EQ(call_method(roots_[0], "close", {}), qn_const_none);
}

}  // namespace
