// str and bytes objects: creation and interning, UTF-8, repr, indexing,
// iteration, operators, constructors and the methods' edge cases.
#include "py/unicode.h"
#include "tests/unit/str_fixture.h"

namespace {

// Drives the text layer from the bottom up: raw UTF-8 and character-class routines first, then str
// and bytes objects reached through the C API, type slots, runtime operators and named methods.
// Tests declared with plain TEST work on bytes and integers alone, while those on StrTest get
// object builders, print helpers and exception catchers from their fixture. Objects that must
// outlive later allocations or a collection are parked in the fixture's roots_ slots, and clearing
// a slot gives the object up. Many checks compare handles or data pointers instead of text,
// because identity, sharing and copying are part of the behaviour under test.
class StrTest : public VmTest {};

// Calls a type's constructor the way calling the type object does.
qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args, size_t n_kw = 0) {
    // The array holds positional values first and then name/value pairs, so each keyword takes two
    // entries. Three entries with n_kw 1 give 3 - 2 = 1 positional argument. The subtraction is
    // unsigned, so args must hold at least 2 * n_kw entries.
    return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size() - 2 * n_kw, n_kw, args.begin());
}

const char kEAcute[] = "\xc3\xa9";

// The check is structural: a lead byte must announce a length and exactly that many continuation
// bytes must follow. It does not look at the decoded value, which is why overlong and surrogate
// forms count as valid here. The rows with eight or more ASCII bytes put the interesting byte
// after a run that can be scanned a word at a time.
TEST(Utf8, CheckAcceptsWholeSequencesOnly) {
    struct {
        const char *what;
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"overlong form is not rejected", "\xc0\x80", true},
        {"surrogate is not rejected", "\xed\xa0\x80", true},
        {"lone continuation", "\x80", false},
        {"continuation after ascii", "a\xbf", false},
        {"truncated two-byte", "\xc3", false},
        {"truncated four-byte", "\xf0\x9f\x98", false},
        {"non-continuation inside", "\xe2\x41\x82", false},
        {"lead F8", "\xf8\x80\x80\x80\x80", false},
        {"lead FF", "\xff", false},
        {"long ascii", "abcdefghijklmnopq", true},
        {"sequence after ascii words", "abcdefgh\xc3\xa9ijklmn\xe2\x82\xac", true},
        {"truncated after ascii words", "abcdefgh\xc3", false},
        {"lone continuation after ascii words", "abcdefgh\x80ijkl", false},
        {"ascii word inside a sequence", "\xe2" "abcd", false},
    };
    for (const auto &c : cases) {
        // The label is printed on failure because the texts themselves are often not printable.
        EXPECT_EQ(utf8_check((const uint8_t *)c.text.data(), c.text.size()), c.valid) << c.what;
    }
}

TEST(Utf8, DecodingAndWalking) {
    // The characters take 1, 2, 3, 4 and 1 bytes, so they start at offsets 0, 1, 3, 6 and 10 and
    // the text ends at 11.
    const uint8_t text[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    // Leaves out the NUL that the string literal adds to the array.
    size_t len = sizeof(text) - 1;
    EXPECT_EQ(utf8_charlen(text, len), 5u);
    const uint8_t *p = text;
    const unichar want[] = {'a', 0xE9, 0x20AC, 0x1F600, 'z'};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(utf8_get_char(p), want[i]) << i;
        // Index and pointer must agree at each step: at byte offset 6, for example, three
        // characters lie before p.
        EXPECT_EQ(utf8_ptr_to_index(text, p), i);
        p = utf8_next_char(p);
    }
    // Five steps must land exactly on the end; a wrong length for one lead byte would leave p
    // elsewhere.
    EXPECT_EQ(p, text + len);
    EXPECT_EQ(utf8_lead_len(0x41), 1u);
    EXPECT_EQ(utf8_lead_len(0xC3), 2u);
    EXPECT_EQ(utf8_lead_len(0xF0), 4u);
    // Asking for more characters than remain stops at the end pointer instead of running past it.
    EXPECT_EQ(utf8_skip_chars(text, text + len, 100), text + len);
    // Counted a word at a time, with the tail byte by byte.
    const std::string mixed = "abc\xc3\xa9" "defg\xf0\x9f\x98\x80hi\xe2\x82\xac";
    // Each prefix length from 0 to 18 is tried, so the split between whole words and tail bytes
    // falls in many places, including inside a sequence. A cut sequence still counts as one
    // character once its lead byte is in: the first 4 bytes are "abc" plus a lone lead, giving 4.
    for (size_t n = 0; n <= mixed.size(); ++n) {
        size_t want = 0;
        for (size_t i = 0; i < n; ++i) {
            // A character is counted at its first byte, that is, at a byte whose top two bits are
            // not 10.
            want += ((uint8_t)mixed[i] & 0xC0) != 0x80;
        }
        EXPECT_EQ(utf8_charlen((const uint8_t *)mixed.data(), n), want) << n;
    }
}

TEST(CharClasses, AsciiOnly) {
    EXPECT_TRUE(unichar_isspace(' ') && unichar_isspace('\v') && unichar_isspace('\f') && unichar_isspace('\r'));
    // These are separators or spaces in Unicode terms, but the classes cover ASCII only and leave
    // them out.
    EXPECT_FALSE(unichar_isspace(0x1C) || unichar_isspace(0x85) || unichar_isspace(0xA0) || unichar_isspace(0x2028));
    EXPECT_TRUE(unichar_isalpha('q') && unichar_isupper('Q') && unichar_islower('q') && unichar_isdigit('7'));
    // Each value would pass in a Unicode-aware table: e acute as a letter, capital E acute as
    // upper case, superscript two as a digit. Here they all fail.
    EXPECT_FALSE(unichar_isalpha(0xE9) || unichar_isupper(0xC9) || unichar_isdigit(0xB2) || unichar_isprint(0xE9));
    EXPECT_TRUE(unichar_isident('_') && unichar_isident('9') && !unichar_isident('-'));
    EXPECT_EQ(unichar_toupper('a'), (unichar)'A');
    EXPECT_EQ(unichar_tolower('Z'), (unichar)'z');
    EXPECT_EQ(unichar_toupper(0xE9), 0xE9u);
    // The brace is the code right after 'z', so it catches a range test that reaches one too far.
    EXPECT_EQ(unichar_toupper('{'), (unichar)'{');
    EXPECT_TRUE(unichar_isprint(' ') && unichar_isprint('~') && !unichar_isprint(0x7F));
    const char *digits = "0123456789abcdefABCDEF";
    // Runs parallel to digits, entry by entry: ten decimal digits, then 10 to 15 twice, for lower
    // and upper case. A change to one array needs the same change in the other.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; digits[i]; ++i) {
        EXPECT_TRUE(unichar_isxdigit(digits[i]));
        EXPECT_EQ(unichar_xdigit_value(digits[i]), values[i]) << digits[i];
    }
    EXPECT_FALSE(unichar_isxdigit('g'));
}

TEST_F(StrTest, ReprOfText) {
    struct {
        // A std::string is needed so that the row with a NUL can give its length; a plain C string
        // would end at the first byte.
        std::string text;
        const char *repr;
    } cases[] = {
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"both ' and \"", "'both \\' and \"'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"\n\r\t", "'\\n\\r\\t'"},
        {std::string("\x00\x01\x1f", 3), "'\\x00\\x01\\x1f'"},
        {"\x7f", "'\\x7f'"},
        {"\xc2\x80\xc2\xa0", "'\\x80\\xa0'"},
        {"\xc2\xad", "'\\xad'"},
        {"\xc2\xa1\xc2\xac\xc2\xae", "'\xc2\xa1\xc2\xac\xc2\xae'"},
        {kEAcute, "'\xc3\xa9'"},
        {"\xe2\x80\x80\xe2\x80\x8f", "'\\u2000\\u200f'"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "'\\u2028\\u2029'"},
        {"\xe2\x80\x90", "'\xe2\x80\x90'"},
        {"\xef\xbf\xbf", "'\\uffff'"},
        {"\xef\xbf\xbe", "'\xef\xbf\xbe'"},
        {"\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
        {"", "''"},
    };
    for (const auto &c : cases) {
        roots_[0] = str_obj(c.text);
        EXPECT_EQ(print_to_string(roots_[0], PRINT_REPR), c.repr) << c.text;
        EXPECT_EQ(print_to_string(roots_[0], PRINT_STR), c.text);
        EXPECT_EQ(print_to_string(roots_[0], PRINT_RAW), c.text);
    }
}

TEST_F(StrTest, ReprOfBytesAndJson) {
    struct {
        std::string data;
        const char *repr;
        const char *json;
    } cases[] = {
        {"abc", "b'abc'", "\"abc\""},
        {"it's", "b\"it's\"", "\"it's\""},
        {"\xe9", "b'\\xe9'", "\"\xe9\""},
        {std::string("\x00\n\x7f\"\\", 5), "b'\\x00\\n\\x7f\"\\\\'", "\"\\u0000\\n\x7f\\\"\\\\\""},
        {"\x1f\t\r", "b'\\x1f\\t\\r'", "\"\\u001f\\t\\r\""},
    };
    for (const auto &c : cases) {
        roots_[0] = bytes_obj(c.data);
        EXPECT_EQ(print_to_string(roots_[0], PRINT_REPR), c.repr);
        // For bytes, the str form is the repr, prefix and quotes included; only PRINT_RAW gives
        // the bare data.
        EXPECT_EQ(print_to_string(roots_[0], PRINT_STR), c.repr);
        EXPECT_EQ(print_to_string(roots_[0], PRINT_RAW), c.data);
        // The JSON printer calls the print slot directly; bytes are not a
        // JSON type for the generic printer.
        StringPrinter json;
        QN_OBJ_TYPE_GET_SLOT(&qn_type_bytes, print)(&json.print, roots_[0], PRINT_JSON);
        EXPECT_EQ(json.text, c.json);
    }
    // Text keeps its UTF-8 bytes in JSON; the quoting routine without the
    // bytes rule prints bytes of 0x80 and above unchanged.
    roots_[0] = str_obj("\xc3\xa9\"");
    EXPECT_EQ(print_to_string(roots_[0], PRINT_JSON), "\"\xc3\xa9\\\"\"");
    StringPrinter p;
    // The final false switches the bytes rule off, so 0xE9 comes out raw instead of as \xe9. The
    // single quote in the data makes the routine choose double quotes.
    qn_str_print_quoted(&p.print, (const uint8_t *)"\xe9'", 2, false);
    EXPECT_EQ(p.text, "\"\xe9'\"");
}

// Creating a str looks its text up in the pool and returns the existing qstr on a match, but a
// miss adds nothing. Growing the pool takes a separate call, qn_obj_new_str_via_qstr.
TEST_F(StrTest, CreationInternsKnownTextWithoutGrowingThePool) {
    qn_obj_t known = qn_obj_new_str("append", 6);
    EXPECT_TRUE(qn_obj_is_qstr(known));
    EXPECT_EQ(known, qn_obj_new_qstr(QN_QSTR_append));
    EXPECT_EQ(qn_obj_new_str("", 0), qn_obj_new_qstr(QN_QSTR_));
    roots_[0] = qn_obj_new_str("not interned yet", 16);
    // This must hold before the cast below, which reads the object as a qn_obj_str_t record.
    EXPECT_FALSE(qn_obj_is_qstr(roots_[0]));
    EXPECT_TRUE(qn_obj_is_type(roots_[0], &qn_type_str));
    // A result of 0 means the text is not in the pool, so creating the str left no trace there.
    EXPECT_EQ(qstr_find_strn("not interned yet", 16), 0u);
    const qn_obj_str_t *s = (const qn_obj_str_t *)roots_[0];
    // The byte after the last character is a NUL although the length of 16 does not count it.
    EXPECT_EQ(s->data[16], '\0');
    // The hash is computed when first asked for, then kept.
    EXPECT_EQ((size_t)qn_obj_small_int_value(qn_obj_hash(roots_[0])), qn_str_full_hash(s->data, 16));
    EXPECT_EQ(s->hash, qn_str_full_hash(s->data, 16));
    // Characters taken out of a string are always interned.
    roots_[1] = qn_obj_new_str_via_qstr("zq", 2);
    EXPECT_TRUE(qn_obj_is_qstr(roots_[1]));
    EXPECT_NE(qstr_find_strn("zq", 2), 0u);
    EXPECT_EQ(qn_obj_get_type(qn_obj_new_str_from_cstr("abc")), &qn_type_str);
}

TEST_F(StrTest, InvalidUtf8RaisesUnicodeErrorWithoutMessage) {
    qn_obj_t exc = catch_raise([] { qn_obj_new_str("a\xff", 2); });
    // An assertion that ends the test, because the next lines inspect exc and would have no object
    // to look at if nothing was raised.
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_UnicodeError);
    EXPECT_EQ(print_to_string(exc, PRINT_STR), "");
    vstr_t vstr;
    vstr_init(&vstr, 4);
    vstr_add_strn(&vstr, "\xc3", 1);
    // The buffer holds a lead byte with no continuation, so the route through a vstr is shown to
    // check the text just as the pointer and length route does.
    EXPECT_EQ(raised_type([&] { qn_obj_new_str_from_vstr(&vstr); }), &qn_type_UnicodeError);
}

TEST_F(StrTest, StrFromVstrAdoptsTheBuffer) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    vstr_add_str(&vstr, "adopted text");
    roots_[0] = qn_obj_new_str_from_vstr(&vstr);
    // Ownership of the buffer moved to the str. The emptied vstr no longer refers to memory that
    // the object now uses.
    EXPECT_EQ(vstr.buf, nullptr);
    EXPECT_EQ(vstr.alloc, 0u);
    EXPECT_EQ(str_text(roots_[0]), "adopted text");
    EXPECT_EQ(((const qn_obj_str_t *)roots_[0])->data[12], '\0');
    // A buffer of exactly len + 1 bytes is kept where it is.
    vstr_init(&vstr, 4);
    // Three characters and a NUL fill the 4 allocated bytes, leaving no slack to trim and so no
    // reason to move the buffer.
    vstr_add_str(&vstr, "xyz");
    // The pointer is saved first because adoption clears the one in the vstr.
    char *buf = vstr.buf;
    roots_[1] = qn_obj_new_str_type_from_vstr(&qn_type_bytes, &vstr);
    EXPECT_EQ((const char *)((const qn_obj_str_t *)roots_[1])->data, buf);
    // Interned text gives the qstr and the buffer goes.
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "append");
    EXPECT_EQ(qn_obj_new_str_from_vstr(&vstr), qn_obj_new_qstr(QN_QSTR_append));
    // The vstr is emptied on this path too, even though no new object took the buffer. Callers can
    // treat it as consumed either way.
    EXPECT_EQ(vstr.buf, nullptr);
    // An empty bytes is the one constant.
    vstr_init(&vstr, 8);
    EXPECT_EQ(qn_obj_new_bytes_from_vstr(&vstr), qn_const_empty_bytes);
    // bytearray takes the buffer by reference.
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "ba");
    buf = vstr.buf;
    roots_[2] = qn_obj_new_str_type_from_vstr(&qn_type_bytearray, &vstr);
    // Handing the buffer over means later changes through the bytearray act on this very memory,
    // so the caller must not keep using it.
    EXPECT_EQ(((const qn_obj_array_t *)roots_[2])->items, (void *)buf);
    EXPECT_EQ(((const qn_obj_array_t *)roots_[2])->len, 2u);
}

TEST_F(StrTest, ConversionsShareBuffers) {
    roots_[0] = bytes_obj("shared buffer");
    roots_[1] = make(&qn_type_str, {roots_[0], qn_obj_new_qstr(QN_QSTR_utf_hyphen_8)});
    // Equal data pointers prove that no copy was made: two objects of different types view one
    // buffer. This works because neither type lets its contents be changed.
    EXPECT_EQ(((const qn_obj_str_t *)roots_[1])->data, ((const qn_obj_str_t *)roots_[0])->data);
    EXPECT_EQ(str_text(roots_[1]), "shared buffer");
    roots_[2] = call_method(roots_[1], "encode", {});
    EXPECT_EQ(((const qn_obj_str_t *)roots_[2])->data, ((const qn_obj_str_t *)roots_[1])->data);
    EXPECT_TRUE(qn_obj_is_type(roots_[2], &qn_type_bytes));
    roots_[3] = call_method(roots_[0], "decode", {});
    EXPECT_EQ(((const qn_obj_str_t *)roots_[3])->data, ((const qn_obj_str_t *)roots_[0])->data);
    // Decoding checks the text; interned text comes back as the qstr.
    roots_[0] = bytes_obj("\xc3");
    // A failed check must raise here, since sharing the buffer without one would yield a str that
    // holds broken UTF-8.
    EXPECT_EQ(raised_type([&] { call_method(roots_[0], "decode", {}); }), &qn_type_UnicodeError);
    roots_[0] = bytes_obj("append");
    EXPECT_EQ(call_method(roots_[0], "decode", {}), qn_obj_new_qstr(QN_QSTR_append));
}

// Repeated appending would copy the whole text at each step, so long sums leave room behind the
// text and the next sum writes into it. The safety rule is that only the str ending at the claimed
// end may extend the buffer; each earlier str keeps its own length and sees its old text.
TEST_F(StrTest, LongConcatenationsShareAGrowingBuffer) {
    roots_[0] = str_obj(std::string(300, 'a'));
    roots_[1] = qn_obj_str_concat(roots_[0], qn_obj_new_qstr(QN_QSTR_end));
    // The next step appends in place: the same buffer, a longer view.
    roots_[2] = qn_obj_str_concat(roots_[1], qn_obj_new_qstr(QN_QSTR_end));
    const qn_obj_str_t *one = (const qn_obj_str_t *)roots_[1];
    const qn_obj_str_t *two = (const qn_obj_str_t *)roots_[2];
    // Both records point at the same bytes, one with length 303 and the other with 306.
    EXPECT_EQ(one->data, two->data);
    EXPECT_EQ(str_text(roots_[1]), std::string(300, 'a') + "end");
    EXPECT_EQ(str_text(roots_[2]), std::string(300, 'a') + "endend");
    // The shorter str is no longer followed by a NUL: as a C string it is
    // a terminated copy.
    const char *c_text = qn_obj_str_get_str(roots_[1]);
    // Byte 303 now belongs to the second "end", so handing out the shared pointer would show a C
    // caller three characters too many.
    EXPECT_NE((const uint8_t *)c_text, one->data);
    EXPECT_EQ(std::string(c_text), std::string(300, 'a') + "end");
    EXPECT_EQ((const uint8_t *)qn_obj_str_get_str(roots_[2]), two->data);
    // Only the str that reaches the claimed end appends; another copies.
    roots_[3] = qn_obj_str_concat(roots_[1], qn_obj_new_qstr(QN_QSTR_append));
    // This str ends at 303 while the buffer is claimed up to 306. Appending in place would
    // overwrite the last "end" of roots_[2], which the check two lines below guards against.
    EXPECT_NE(((const qn_obj_str_t *)roots_[3])->data, one->data);
    EXPECT_EQ(str_text(roots_[3]), std::string(300, 'a') + "endappend");
    EXPECT_EQ(str_text(roots_[2]), std::string(300, 'a') + "endend");
    // After a sweep the remembered buffers are not trusted: the longest
    // str copies once and then grows again.
    gc_collect();
    roots_[4] = qn_obj_str_concat(roots_[2], qn_obj_new_qstr(QN_QSTR_end));
    EXPECT_NE(((const qn_obj_str_t *)roots_[4])->data, two->data);
    EXPECT_EQ(str_text(roots_[4]), std::string(300, 'a') + "endendend");
}

TEST_F(StrTest, NewStrKeepsItsTextInItsOwnBlock) {
    // A str made by copying holds its text right after its record, in one
    // allocation that the collector does not scan.
    roots_[0] = str_obj("text kept inline");
    const qn_obj_str_t *s = (const qn_obj_str_t *)roots_[0];
    // The text starts at the first byte past the record, so the data pointer points into the
    // object's own block.
    EXPECT_EQ(s->data, (const uint8_t *)(s + 1));
    EXPECT_EQ(s->data[16], '\0');
    // One block covers the record, the 16 characters and the NUL. A change to the record's layout
    // or to the collector's block size can alter this number.
    EXPECT_EQ(gc_nbytes(s), 48u);
    roots_[1] = qn_obj_str_concat(roots_[0], qn_obj_new_qstr(QN_QSTR_append));
    EXPECT_EQ(str_text(roots_[1]), "text kept inlineappend");
    // Such text cannot be shared, since a pointer into the middle of a block
    // keeps nothing alive: encoding copies it, and the copy survives the str.
    roots_[2] = call_method(roots_[1], "encode", {});
    EXPECT_NE(((const qn_obj_str_t *)roots_[2])->data, ((const qn_obj_str_t *)roots_[1])->data);
    // Dropping both sources leaves the encoded bytes as the only holder of the text.
    roots_[0] = roots_[1] = qn_const_none;
    gc_collect();
    // Allocating after the sweep gives the freed memory a chance to be reused. If the bytes still
    // pointed into the old str, the new text could show through in the next check.
    roots_[3] = str_obj("another text of the same size!");
    EXPECT_EQ(std::string((const char *)((const qn_obj_str_t *)roots_[2])->data), "text kept inlineappend");
    // A sum is a new str even when its text is interned, and equals the
    // interned one.
    roots_[0] = qn_obj_str_concat(qn_obj_new_str_via_qstr("app", 3), qn_obj_new_qstr(QN_QSTR_end));
    EXPECT_FALSE(qn_obj_is_qstr(roots_[0]));
    EXPECT_TRUE(qn_obj_str_equal(roots_[0], qn_obj_new_qstr(QN_QSTR_append)));
    EXPECT_EQ(qn_obj_hash(roots_[0]), qn_obj_hash(qn_obj_new_qstr(QN_QSTR_append)));
}

// Text accessors accept only str, and the error names the offending type. Interning is split in
// two: qn_obj_str_intern_checked takes bytes as well, while qn_obj_str_get_qstr refuses them.
TEST_F(StrTest, AccessRefusesOtherKinds) {
    EXPECT_EQ(raised_message([] { size_t len; qn_obj_str_get_data(qn_obj_new_small_int(3), &len); }),
              "can't convert 'int' object to str implicitly");
    roots_[0] = bytes_obj("abc");
    EXPECT_EQ(raised_message([&] { qn_obj_str_get_qstr(roots_[0]); }), "can't convert 'bytes' object to str implicitly");
    // The target named in the message depends on the object: a str is reported as not convertible
    // to bytes, other kinds as not convertible to str.
    EXPECT_EQ(raised_message([] { qn_obj_str_raise_bad_implicit_conversion(qn_obj_new_qstr(QN_QSTR_append)); }),
              "can't convert 'str' object to bytes implicitly");
    qstr interned = qn_obj_str_intern_checked(roots_[0]);
    EXPECT_EQ(interned, qstr_find_strn("abc", 3));
    roots_[1] = str_obj("unique text 42");
    // Asking for the qstr of an ordinary str puts its text into the pool, so the lookup below
    // finds it.
    interned = qn_obj_str_get_qstr(roots_[1]);
    EXPECT_EQ(interned, qstr_find_strn("unique text 42", 14));
    qn_buffer_info_t info;
    EXPECT_TRUE(qn_get_buffer(roots_[0], &info, QN_BUFFER_READ));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    // Write access is refused, alone or combined with reading. A write would change data that
    // other objects may share and would leave a cached hash stale.
    EXPECT_FALSE(qn_get_buffer(roots_[0], &info, QN_BUFFER_WRITE));
    EXPECT_FALSE(qn_get_buffer(roots_[1], &info, QN_BUFFER_RW));
}

TEST_F(StrTest, EqualityUsesHashesAndBytes) {
    roots_[0] = str_obj("equal text");
    roots_[1] = str_obj("equal text");
    roots_[2] = str_obj("other text");
    EXPECT_TRUE(qn_obj_str_equal(roots_[0], roots_[1]));
    EXPECT_FALSE(qn_obj_str_equal(roots_[0], roots_[2]));
    // A wrong cached hash is believed: the hashes decide before the bytes.
    qn_obj_hash(roots_[0]);
    // Both hashes have to be cached for the next step, since a mismatch can decide only when each
    // side has one.
    qn_obj_hash(roots_[1]);
    ((qn_obj_str_t *)roots_[1])->hash ^= 0x55;
    EXPECT_FALSE(qn_obj_str_equal(roots_[0], roots_[1]));
    ((qn_obj_str_t *)roots_[1])->hash = 0;
    // A hash of 0 means not computed yet, so the comparison falls through to the bytes and finds
    // them equal.
    EXPECT_TRUE(qn_obj_str_equal(roots_[0], roots_[1]));
    EXPECT_TRUE(qn_obj_str_equal(qn_obj_new_qstr(QN_QSTR_append), qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"append", 6)));
}

// A str is indexed by character and a bytes by byte. The text has 5 characters in 6 bytes, so
// index -4 means character 5 - 4 = 1, the two-byte one.
TEST_F(StrTest, CharacterIndexing) {
    roots_[0] = str_obj("h\xc3\xa9llo");
    struct {
        int index;
        const char *want;
    } cases[] = {{0, "h"}, {1, kEAcute}, {2, "l"}, {4, "o"}, {-1, "o"}, {-4, kEAcute}, {-5, "h"}};
    for (const auto &c : cases) {
        // The last argument selects the operation: the sentinel loads, QN_OBJ_NULL deletes, and an
        // ordinary object is stored.
        qn_obj_t ch = qn_obj_subscr(roots_[0], qn_obj_new_small_int(c.index), QN_OBJ_SENTINEL);
        EXPECT_TRUE(qn_obj_is_qstr(ch)) << c.index;
        EXPECT_EQ(str_text(ch), c.want) << c.index;
    }
    EXPECT_EQ(qn_obj_len(roots_[0]), qn_obj_new_small_int(5));
    EXPECT_EQ(call_method(roots_[0], "find", {qn_obj_new_qstr(qstr_from_str("l"))}), qn_obj_new_small_int(2));
    roots_[1] = bytes_obj("h\xc3\xa9llo");
    // The same letter is found at 3 here and at 2 in the str, because the accented character
    // before it fills two bytes.
    EXPECT_EQ(call_method(roots_[1], "find", {bytes_obj("l")}), qn_obj_new_small_int(3));
    EXPECT_EQ(qn_obj_subscr(roots_[1], qn_obj_new_small_int(1), QN_OBJ_SENTINEL), qn_obj_new_small_int(0xC3));
    EXPECT_EQ(qn_obj_len(roots_[1]), qn_obj_new_small_int(6));

    roots_[2] = str_obj("abc");
    // For length 3 the valid range is -3 to 2, so the first two values miss it by one on either
    // side.
    for (int i : {3, -4, 100}) {
        qn_obj_t exc = catch_raise([&] { qn_obj_subscr(roots_[2], qn_obj_new_small_int(i), QN_OBJ_SENTINEL); });
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_IndexError) << i;
        EXPECT_EQ(print_to_string(exc, PRINT_STR), "string index out of range");
    }
    EXPECT_EQ(raised_message([&] { qn_obj_subscr(roots_[2], qn_obj_new_float(1.0f), QN_OBJ_SENTINEL); }),
              "string indices must be integers, not float");
    EXPECT_EQ(raised_type([&] { qn_obj_subscr(roots_[1], qn_obj_new_small_int(6), QN_OBJ_SENTINEL); }),
              &qn_type_IndexError);
    // Stores and deletes are declined and refused by the runtime.
    EXPECT_EQ(raised_type([&] { qn_obj_subscr(roots_[2], qn_obj_new_small_int(0), roots_[2]); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { qn_obj_subscr(roots_[2], qn_obj_new_small_int(0), QN_OBJ_NULL); }), &qn_type_TypeError);
}

// Bounds are clamped rather than refused, and a start beyond the stop gives an empty result. Each
// row cuts the same text twice: stop 2 keeps two whole characters of the str but splits the
// accented one in the bytes, and start 5 is the end of the str but the last byte of the bytes.
TEST_F(StrTest, Slices) {
    roots_[0] = str_obj("h\xc3\xa9llo");
    roots_[1] = bytes_obj("h\xc3\xa9llo");
    const qn_obj_t none = qn_const_none;
    auto i = [](int v) { return qn_obj_new_small_int(v); };
    struct {
        qn_obj_t start, stop;
        const char *text, *bytes;
    } cases[] = {
        {i(1), i(100), "'\xc3\xa9llo'", "b'\\xc3\\xa9llo'"},
        {none, i(2), "'h\xc3\xa9'", "b'h\\xc3'"},
        {i(-3), none, "'llo'", "b'llo'"},
        {i(-100), i(1), "'h'", "b'h'"},
        {i(3), i(1), "''", "b''"},
        {i(5), none, "''", "b'o'"},
        {none, none, "'h\xc3\xa9llo'", "b'h\\xc3\\xa9llo'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr_of(qn_obj_str_load_slice(roots_[0], c.start, c.stop, none)), c.text);
        EXPECT_EQ(repr_of(qn_obj_str_load_slice(roots_[1], c.start, c.stop, none)), c.bytes);
    }
    // A full slice with step 1 returns the object itself, so an explicit 1 is treated like None
    // and nothing is copied.
    EXPECT_EQ(qn_obj_str_load_slice(roots_[0], none, none, i(1)), roots_[0]);
    roots_[2] = str_obj("abc");
    EXPECT_EQ(str_text(qn_obj_str_load_slice(roots_[2], i(1), i(100), none)), "bc");
    EXPECT_EQ(raised_message([&] { qn_obj_str_load_slice(roots_[2], none, none, i(2)); }),
              "only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raised_type([&] { qn_obj_str_load_slice(roots_[1], none, none, i(-1)); }), &qn_type_NotImplementedError);
}

TEST_F(StrTest, IterationYieldsCharactersAndBytes) {
    roots_[0] = str_obj("a\xc3\xa9\xf0\x9f\x98\x80");
    // Passed as storage for the iterator, so it has to stay in scope while the iterator is used.
    // The bytes case below passes nullptr instead.
    qn_obj_iter_buf_t buf;
    roots_[1] = qn_getiter(roots_[0], &buf);
    std::string got;
    for (qn_obj_t item; (item = qn_iternext(roots_[1])) != QN_OBJ_NULL;) {
        EXPECT_TRUE(qn_obj_is_qstr(item));
        // The brackets make character boundaries visible; without them a split sequence would join
        // up again and go unnoticed.
        got += "[" + str_text(item) + "]";
    }
    EXPECT_EQ(got, "[a][\xc3\xa9][\xf0\x9f\x98\x80]");
    roots_[0] = bytes_obj("\x01\xff");
    roots_[1] = qn_getiter(roots_[0], nullptr);
    EXPECT_EQ(qn_iternext(roots_[1]), qn_obj_new_small_int(1));
    EXPECT_EQ(qn_iternext(roots_[1]), qn_obj_new_small_int(255));
    // Exhaustion is signalled by a null object, not by an exception.
    EXPECT_EQ(qn_iternext(roots_[1]), QN_OBJ_NULL);
}

TEST_F(StrTest, Operators) {
    roots_[0] = str_obj("ab");
    roots_[1] = qn_obj_new_qstr(QN_QSTR_);
    roots_[2] = bytes_obj("xy");
    auto op = [](qn_binary_op_t o, qn_obj_t a, qn_obj_t b) { return repr_of(qn_binary_op(o, a, b)); };
    // Concatenation returns an operand itself when the other is empty.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, roots_[1], roots_[0]), roots_[0]);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, roots_[0], roots_[1]), roots_[0]);
    // In-place addition follows the same rule, since a bytes cannot be changed and the left
    // operand can simply be returned.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_INPLACE_ADD, roots_[2], qn_const_empty_bytes), roots_[2]);
    EXPECT_EQ(op(QN_BINARY_OP_ADD, roots_[0], str_obj("\xc3\xa9")), "'ab\xc3\xa9'");
    EXPECT_EQ(op(QN_BINARY_OP_ADD, roots_[2], bytes_obj("z")), "b'xyz'");
    EXPECT_EQ(op(QN_BINARY_OP_ADD, roots_[2], bytearray_obj("!")), "b'xy!'");
    EXPECT_EQ(op(QN_BINARY_OP_MULTIPLY, roots_[0], qn_obj_new_small_int(3)), "'ababab'");
    // True counts as the integer 1 when used as a repeat count.
    EXPECT_EQ(op(QN_BINARY_OP_MULTIPLY, roots_[2], qn_const_true), "b'xy'");
    EXPECT_EQ(op(QN_BINARY_OP_MULTIPLY, roots_[0], qn_obj_new_small_int(-2)), "''");
    EXPECT_EQ(op(QN_BINARY_OP_MULTIPLY, roots_[2], qn_obj_new_small_int(0)), "b''");
    // With the integer on the left, the operation still has to reach the str on the right.
    EXPECT_EQ(op(QN_BINARY_OP_MULTIPLY, qn_obj_new_small_int(2), roots_[0]), "'abab'");
    // The length would be three times the largest small int. The product has to be checked before
    // allocation, or a wrapped value could lead to a buffer that is too small.
    EXPECT_EQ(raised_type([&] {
        qn_binary_op(QN_BINARY_OP_MULTIPLY, str_obj("abc"), qn_obj_new_small_int(QN_SMALL_INT_MAX));
    }), &qn_type_OverflowError);
    EXPECT_EQ(raised_type([&] { qn_binary_op(QN_BINARY_OP_MULTIPLY, roots_[0], roots_[0]); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { qn_binary_op(QN_BINARY_OP_ADD, roots_[0], roots_[2]); }), &qn_type_TypeError);
    // A bytes on the left takes any readable buffer except text, which has
    // no bytes without an encoding.
    EXPECT_EQ(raised_type([&] { qn_binary_op(QN_BINARY_OP_ADD, roots_[2], roots_[0]); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { qn_binary_op(QN_BINARY_OP_IN, roots_[0], roots_[2]); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { qn_binary_op(QN_BINARY_OP_LESS, roots_[2], roots_[0]); }), &qn_type_TypeError);
    // Comparisons are byte-wise and lexicographic.
    struct {
        const char *a, *b;
        // Holds the expected sign of comparing a with b, from which the outcomes of the operators
        // below are derived. In the fourth row 0xC3 is above 'z', 0x7A, so e acute sorts after it.
        int order;
    } orders[] = {{"a", "b", -1}, {"ab", "a", 1}, {"", "", 0}, {"\xc3\xa9", "z", 1}, {"abc", "abd", -1}};
    for (const auto &c : orders) {
        roots_[3] = str_obj(c.a);
        roots_[4] = str_obj(c.b);
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_LESS, roots_[3], roots_[4]), qn_obj_new_bool(c.order < 0)) << c.a;
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_LESS_EQUAL, roots_[3], roots_[4]), qn_obj_new_bool(c.order <= 0));
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MORE, roots_[3], roots_[4]), qn_obj_new_bool(c.order > 0));
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MORE_EQUAL, roots_[3], roots_[4]), qn_obj_new_bool(c.order >= 0));
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_EQUAL, roots_[3], roots_[4]), qn_obj_new_bool(c.order == 0));
        roots_[3] = bytes_obj(c.a);
        roots_[4] = bytes_obj(c.b);
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_LESS, roots_[3], roots_[4]), qn_obj_new_bool(c.order < 0)) << c.a;
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_EQUAL, roots_[3], roots_[4]), qn_obj_new_bool(c.order == 0));
    }
    // Equality between text and bytes is false even for the same characters, while ordering them
    // raises.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_EQUAL, roots_[2], str_obj("xy")), qn_const_false);
    EXPECT_EQ(raised_type([&] { qn_binary_op(QN_BINARY_OP_LESS, roots_[0], roots_[2]); }), &qn_type_TypeError);
    // Membership.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, str_obj("b"), roots_[0]), qn_const_true);
    // The empty text is contained in any text.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, roots_[1], roots_[0]), qn_const_true);
    // Membership looks for a contiguous run in order, so "ba" is not in "ab" although both letters
    // are.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_NOT_IN, str_obj("ba"), roots_[0]), qn_const_true);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, bytes_obj("y"), roots_[2]), qn_const_true);
    // For bytes, an integer on the left is looked up as a single byte value; a str refuses an
    // integer, as shown below.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, qn_obj_new_small_int('y'), roots_[2]), qn_const_true);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, qn_obj_new_small_int('q'), roots_[2]), qn_const_false);
    EXPECT_EQ(raised_message([&] { qn_binary_op(QN_BINARY_OP_IN, qn_obj_new_small_int(1), roots_[0]); }),
              "can't convert 'int' object to str implicitly");
    EXPECT_EQ(raised_message([&] { qn_binary_op(QN_BINARY_OP_IN, roots_[2], roots_[0]); }),
              "can't convert 'bytes' object to str implicitly");
}

TEST_F(StrTest, TruthLengthAndHash) {
    roots_[0] = str_obj("\xc3\xa9t\xc3\xa9 text");
    EXPECT_TRUE(qn_obj_is_true(roots_[0]));
    EXPECT_FALSE(qn_obj_is_true(qn_obj_new_qstr(QN_QSTR_)));
    EXPECT_FALSE(qn_obj_is_true(qn_const_empty_bytes));
    // Truth depends on length alone, so one zero byte is enough to be true.
    EXPECT_TRUE(qn_obj_is_true(bytes_obj(std::string(1, '\0'))));
    EXPECT_EQ(qn_obj_len(roots_[0]), qn_obj_new_small_int(8));
    // The hash covers the 10 encoded bytes, not the 8 characters that the length reports.
    EXPECT_EQ(qn_obj_hash(roots_[0]), qn_obj_new_small_int((qn_int_t)qn_str_full_hash((const uint8_t *)"\xc3\xa9t\xc3\xa9 text", 10)));
    // Equal texts must hash alike whether or not they are interned, or a table lookup could miss a
    // key that compares equal.
    EXPECT_EQ(qn_obj_hash(str_obj("append")), qn_obj_hash(qn_obj_new_qstr(QN_QSTR_append)));
}


TEST_F(StrTest, StrConstructor) {
    EXPECT_EQ(make(&qn_type_str, {}), qn_obj_new_qstr(QN_QSTR_));
    EXPECT_EQ(repr_of(make(&qn_type_str, {qn_obj_new_small_int(-12)})), "'-12'");
    // Without an encoding, bytes are turned into their repr instead of being decoded. The inner
    // text b"x'" then contains both quote kinds, so the outer repr escapes the single quote.
    EXPECT_EQ(repr_of(make(&qn_type_str, {bytes_obj("x'")})), "'b\"x\\'\"'");
    EXPECT_EQ(repr_of(make(&qn_type_str, {qn_const_none})), "'None'");
    EXPECT_EQ(make(&qn_type_str, {str_obj("append")}), qn_obj_new_qstr(QN_QSTR_append));
    EXPECT_EQ(repr_of(make(&qn_type_str, {bytearray_obj("\xc3\xa9"), str_obj("utf-8"), str_obj("strict")})),
              "'\xc3\xa9'");
    EXPECT_EQ(raised_type([&] { make(&qn_type_str, {bytes_obj("\xff"), str_obj("utf-8")}); }), &qn_type_UnicodeError);
    // An encoding argument demands something with bytes to decode, which an integer does not have.
    EXPECT_EQ(raised_type([&] { make(&qn_type_str, {qn_obj_new_small_int(1), str_obj("utf-8")}); }),
              &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { make(&qn_type_str, {str_obj("a"), str_obj("b"), str_obj("c"), str_obj("d")}); }),
              &qn_type_TypeError);
    // One positional value plus the pair sep="c"; the keyword is refused.
    EXPECT_EQ(raised_type([&] { make(&qn_type_str, {str_obj("a"), qn_obj_new_qstr(QN_QSTR_sep), str_obj("c")}, 1); }),
              &qn_type_TypeError);
}

// The constructor goes by the kind of its argument: an integer is a length to fill with zeros, a
// buffer is copied, an iterable supplies byte values, and a str needs an encoding.
TEST_F(StrTest, BytesConstructor) {
    EXPECT_EQ(make(&qn_type_bytes, {}), qn_const_empty_bytes);
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {qn_obj_new_small_int(3)})), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {str_obj("\xc3\xa9"), str_obj("utf-8")})), "b'\\xc3\\xa9'");
    // 0 and 255 are the two ends of the range a byte can hold. The initializer list dies at the
    // end of this statement, so the tuple must have taken its items by then.
    roots_[0] = qn_obj_new_tuple(2, std::initializer_list<qn_obj_t>{qn_obj_new_small_int(0), qn_obj_new_small_int(255)}.begin());
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {roots_[0]})), "b'\\x00\\xff'");
    EXPECT_EQ(repr_of(make(&qn_type_bytes, {bytearray_obj("ba")})), "b'ba'");
    EXPECT_EQ(raised_message([&] { make(&qn_type_bytes, {str_obj("ab")}); }), "string argument without an encoding");
    EXPECT_EQ(raised_message([&] { make(&qn_type_bytes, {qn_obj_new_small_int(5), str_obj("x")}); }),
              "wrong number of arguments");
    // A negative length raises ValueError with no text, unlike the out-of-range item below, which
    // carries a message.
    qn_obj_t exc = catch_raise([&] { make(&qn_type_bytes, {qn_obj_new_small_int(-1)}); });
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_ValueError);
    EXPECT_EQ(print_to_string(exc, PRINT_STR), "");
    roots_[2] = qn_obj_new_tuple(2, std::initializer_list<qn_obj_t>{qn_obj_new_small_int(1), qn_obj_new_small_int(256)}.begin());
    EXPECT_EQ(raised_message([&] { make(&qn_type_bytes, {roots_[2]}); }), "bytes value out of range");
    roots_[2] = qn_obj_new_tuple(1, std::initializer_list<qn_obj_t>{qn_obj_new_small_int(-1)}.begin());
    EXPECT_EQ(raised_type([&] { make(&qn_type_bytes, {roots_[2]}); }), &qn_type_ValueError);
    roots_[2] = qn_obj_new_tuple(1, std::initializer_list<qn_obj_t>{str_obj("a")}.begin());
    EXPECT_EQ(raised_type([&] { make(&qn_type_bytes, {roots_[2]}); }), &qn_type_TypeError);
    EXPECT_EQ(raised_type([&] { make(&qn_type_bytes, {qn_obj_new_float(1.5f)}); }), &qn_type_TypeError);
}

}  // namespace

// Tables of many string keys need hashes that tell the keys apart: the
// decimal texts of 0..9999 get almost all different values, low bits
// included (tables take the hash modulo their size).
TEST(StrHash, SpreadsShortTexts) {
    // full collects whole hash values and low their remainders, so poor mixing in the low bits
    // shows up even when the full values differ.
    std::set<size_t> full, low;
    for (int i = 0; i < 10000; ++i) {
        std::string text = std::to_string(i);
        size_t h = qn_str_full_hash((const uint8_t *)text.data(), text.size());
        // Zero is kept free because a str record uses it to mark a hash not yet computed.
        EXPECT_NE(h, 0u);
        // The limit is 30 bits, and hashes are handed out as small ints, so a larger value might
        // not survive that conversion.
        EXPECT_LE(h, 0x3FFFFFFFu);
        full.insert(h);
        low.insert(h % 1021);
    }
    // Allows at most ten of the 10000 texts to repeat an earlier hash.
    EXPECT_GE(full.size(), 9990u);
    // Each of the 1021 remainders must occur, with an average of nearly ten texts for each one.
    EXPECT_EQ(low.size(), 1021u);
}
