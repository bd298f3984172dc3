// The printer, the growable buffer, and the % and format edge cases that the
// generated tables leave to hand: messages, mappings, attribute and item
// fields, and the faults mended in character handling.
#include <cmath>
#include <functional>
#include <vector>

#include "tests/unit/str_fixture.h"

namespace {

// These tests compare formatted output with literal expected text at three levels: the C printf
// family writing into a StringPrinter, the growable vstr buffer on its own, and the language-level
// str.format and % operators. Most are table driven, so a new case is usually one more row. Faults
// are caught with catch_raise, then checked by exception type and message. Objects that must stay
// alive across further allocations are parked in roots_, and the slots are reused from test to
// test with different meanings.
class StrFormat : public VmTest {};

qn_obj_t i(int v) {
    return qn_obj_new_small_int(v);
}

// Turns the variadic call into the va_list that qn_vprintf takes and returns the text by value, so
// a result outlives its printer. The reported character count goes to *count, which each call
// overwrites.
std::string printf_text(int *count, const char *fmt, ...) {
    StringPrinter p;
    va_list ap;
    va_start(ap, fmt);
    *count = qn_vprintf(&p.print, fmt, ap);
    va_end(ap);
    return p.text;
}

// The rows call printf_text while the array is being built, so all formatting is finished before
// the loop compares anything, and n then holds just the last row's count. Counts are therefore
// checked separately below.
TEST_F(StrFormat, PrintfDirectives) {
    int n;
    // Edge rows to keep in mind: a negative precision passed through * prints nothing ("%.*s" with
    // -4 gives ""), an unknown directive prints its own letter without the percent sign ("%y"
    // gives "y"), and a format that ends inside a directive ("end%", "%5") stops quietly.
    struct {
        std::string got, want;
    } cases[] = {
        {printf_text(&n, "%b|%b", 1, 0), "true|false"},
        {printf_text(&n, "[%c][%3c][%-3c]", 'x', 'y', 'z'), "[x][  y][z  ]"},
        {printf_text(&n, "%q|%.3q|%8q", (qstr)QN_QSTR_append, (qstr)QN_QSTR_append, (qstr)QN_QSTR_str),
         "append|app|     str"},
        {printf_text(&n, "%s|%.2s|%-5s|%5s", "abc", "abc", "ab", "ab"), "abc|ab|ab   |   ab"},
        {printf_text(&n, "%.*s|%.*s", 1, "xyz", -4, "xyz"), "x|"},
        {printf_text(&n, "%S", QN_ERROR_TEXT("substring not found")), "substring not found"},
        {printf_text(&n, "%.9S", QN_ERROR_TEXT("substring not found")), "substring"},
        {printf_text(&n, "%d|%d|%+d|% d|%5d|%-5d|", 0, -42, 7, 7, -3, 3), "0|-42|+7| 7|   -3|3    |"},
        {printf_text(&n, "%05d|%+05d|%-05d|", -3, 3, 3), "-0003|+0003|3    |"},
        {printf_text(&n, "%d|%u", INT32_MIN, 4000000000u), "-2147483648|4000000000"},
        {printf_text(&n, "%x|%X|%04x|%lx", 255u, 255u, 10u, 0xdeadbeefu), "ff|FF|000a|deadbeef"},
        {printf_text(&n, "%p|%P", (void *)0x12ab, (void *)0x12ab), "0x12ab|0x12AB"},
        {printf_text(&n, "100%%|%y|", 1), "100%|y|"},
        {printf_text(&n, "end%"), "end"},
        {printf_text(&n, "%5"), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(printf_text(&n, "%s=%d", "ab", 12345), "ab=12345");
    // Two characters for "ab", one for "=" and five for the digits.
    EXPECT_EQ(n, 8);
    printf_text(&n, "%5s|", "a");
    // Padding counts as output: five columns for the field plus the bar.
    EXPECT_EQ(n, 6);
    StringPrinter p;
    EXPECT_EQ(qn_cprintf(&p.print, QN_ERROR_TEXT("can't convert %s to int"), "inf"), 24);
    EXPECT_EQ(p.text, "can't convert inf to int");
}

// Rows pass flags, fill and width straight to qn_print_strn. An odd remainder in centring goes to
// the right: "ab" in 7 leaves 5 fill characters, 2 before and 3 after. A width below the text
// length never cuts the text.
TEST_F(StrFormat, FieldAlignmentAndFillPatterns) {
    // A separator character is packed into the flags at PF_FLAG_SEP_POS, and zero fill then
    // continues the grouping, by three for a comma and by four for an underscore. Output must not
    // start with a separator: "1,234" in width 8 would begin ",001,234", so one more zero makes it
    // nine characters. With left adjustment or another fill character the padding is plain.
    struct {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", PF_FLAG_LEFT_ADJUST, ' ', 5, "ab   "},
        {"ab", PF_FLAG_CENTER_ADJUST, ' ', 7, "  ab   "},
        {"ab", PF_FLAG_CENTER_ADJUST, '*', 6, "**ab**"},
        {"abc", 0, ' ', 2, "abc"},
        {"", 0, '0', 3, "000"},
        {"x", 0, ' ', 40, "                                       x"},
        {"1,234", ',' << PF_FLAG_SEP_POS, '0', 10, "00,001,234"},
        {"1,234,567", ',' << PF_FLAG_SEP_POS, '0', 8, "1,234,567"},
        {"1,234", ',' << PF_FLAG_SEP_POS, '0', 8, "0,001,234"},
        {"1_2345", '_' << PF_FLAG_SEP_POS, '0', 12, "00_0001_2345"},
        {"1_2345", '_' << PF_FLAG_SEP_POS, '0', 10, "0_0001_2345"},
        {"1_2345", '_' << PF_FLAG_SEP_POS, '0', 9, "0001_2345"},
        {"12", (',' << PF_FLAG_SEP_POS) | PF_FLAG_LEFT_ADJUST, '0', 5, "12000"},
        {"12", ',' << PF_FLAG_SEP_POS, '*', 5, "***12"},
    };
    for (const auto &c : cases) {
        StringPrinter p;
        int n = qn_print_strn(&p.print, c.text, strlen(c.text), c.flags, c.fill, c.width);
        EXPECT_EQ(p.text, c.want) << c.text << " width " << c.width;
        // The return value has to cover the padding too, including the extra zero that can push a
        // grouped number past its width.
        EXPECT_EQ(n, (int)p.text.size()) << c.text;
    }
    StringPrinter p;
    EXPECT_EQ(qn_print_str(&p.print, ""), 0);
    EXPECT_EQ(qn_print_str(&p.print, "abc"), 3);
}

// Pins the exact capacities after each step, so any change to the growth policy shows up here.
// Capacity (alloc) and used length (len) are followed separately.
TEST_F(StrFormat, VstrGrowth) {
    vstr_t v;
    vstr_init(&v, 0);
    // A requested capacity of zero is raised to one byte.
    EXPECT_EQ(v.alloc, 1u);
    vstr_add_byte(&v, 'a');
    EXPECT_EQ(v.alloc, 1u);
    // Reset empties the buffer but keeps its one byte of capacity, so the next two-byte append has
    // to grow it.
    vstr_reset(&v);
    vstr_add_strn(&v, "ab", 2);
    // Two bytes needed: (2 + 16) rounded down to a multiple of 8 is 16, plus 8 gives 24.
    EXPECT_EQ(v.alloc, 24u);
    // Brings the length to exactly 24; an exact fit must not reallocate.
    vstr_add_len(&v, 22);
    EXPECT_EQ(v.alloc, 24u);
    vstr_add_byte(&v, 'z');
    // The 25th byte does not fit: 25 + 16 = 41 rounds down to 40, plus 8 gives 48.
    EXPECT_EQ(v.alloc, ((25u + 16u) & ~7u) + 8u);
    // extend grows by exactly the amount and points at the new area.
    size_t old = v.alloc;
    char *area = vstr_extend(&v, 5);
    EXPECT_EQ(v.alloc, old + 5);
    // The new area starts at the old capacity (48), not at the used length, which is 25 here.
    EXPECT_EQ(area, v.buf + old);
    // The NUL adds capacity only when the buffer is full.
    vstr_t w;
    vstr_init(&w, 4);
    vstr_add_strn(&w, "abc", 3);
    // Three characters and the NUL fill the four bytes exactly. The terminator is not counted in
    // the length, so the next append overwrites it.
    vstr_null_terminated_str(&w);
    EXPECT_EQ(w.alloc, 4u);
    vstr_add_byte(&w, 'd');
    EXPECT_STREQ(vstr_null_terminated_str(&w), "abcd");
    // With four characters in four bytes there is no room for the NUL, so the capacity rises by
    // one.
    EXPECT_EQ(w.alloc, 5u);
    vstr_init_len(&w, 7);
    EXPECT_EQ(w.len, 7u);
    // Initialising by length reserves one byte beyond it.
    EXPECT_EQ(w.alloc, 8u);
    // Long output built a byte at a time reallocates a logarithmic number
    // of times, not once every few dozen bytes.
    vstr_t g;
    vstr_init(&g, 16);
    size_t grows = 0;
    for (size_t i = 0; i < 100000; ++i) {
        size_t before = g.alloc;
        vstr_add_byte(&g, 'x');
        grows += g.alloc != before;
    }
    EXPECT_EQ(g.len, 100000u);
    // A fixed step of about 24 bytes would need over 4000 reallocations to get here, while growth
    // by half each time from 16 needs about 22, so the limit leaves room to tune the factor.
    EXPECT_LT(grows, 40u);
}

// One buffer is carried through every step, so each expectation depends on the edits before it.
// Positions and lengths are in bytes, and out-of-range values are clamped instead of raising.
TEST_F(StrFormat, VstrEditing) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "ace");
    vstr_ins_byte(&v, 1, 'b');
    // A position past the end inserts at the end, turning "abce" into "abcef".
    vstr_ins_byte(&v, 99, 'f');
    // Code points are stored as UTF-8: this one takes two bytes, and the three appended below take
    // three, four and one.
    vstr_ins_char(&v, 3, 0xE9);
    vstr_add_char(&v, 0x20AC);
    vstr_add_char(&v, 0x1F600);
    vstr_add_char(&v, 0x7F);
    // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
    // and "ef" would become part of it.
    EXPECT_EQ(std::string(v.buf, v.len), "abc\xc3\xa9" "ef\xe2\x82\xac\xf0\x9f\x98\x80\x7f");
    // Bytes 3 and 4 are the whole two-byte character, so the remaining text is still valid UTF-8
    // and 13 bytes long.
    vstr_cut_out_bytes(&v, 3, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "abcef\xe2\x82\xac\xf0\x9f\x98\x80\x7f");
    // A cut that starts past the end removes nothing.
    vstr_cut_out_bytes(&v, 100, 2);
    EXPECT_EQ(v.len, 13u);
    // A cut that starts inside but runs past the end removes the rest.
    vstr_cut_out_bytes(&v, 5, 100);
    EXPECT_EQ(std::string(v.buf, v.len), "abcef");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "abc");
    vstr_cut_tail_bytes(&v, 100);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

// Growth sizes that do not fit the machine word are refused instead of
// wrapping to a small capacity.
TEST_F(StrFormat, VstrGrowthIsOverflowChecked) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_strn(&v, "abc", 3);
    // The sum 3 + SIZE_MAX - 10 still fits, but adding 16 for the rounding would wrap to 8 and
    // give a capacity of 16, so checking the sum alone is not enough.
    EXPECT_EQ(raised_type([&] { vstr_ensure_extra(&v, SIZE_MAX - 10); }), &qn_type_MemoryError);
    // Here the sum itself would wrap: 3 + SIZE_MAX is 2.
    EXPECT_EQ(raised_type([&] { vstr_add_len(&v, SIZE_MAX); }), &qn_type_MemoryError);
    // Extend works from the capacity: 8 + SIZE_MAX - 2 would wrap to 5.
    EXPECT_EQ(raised_type([&] { vstr_extend(&v, SIZE_MAX - 2); }), &qn_type_MemoryError);
    // The byte reserved beyond the length would wrap the size to zero.
    EXPECT_EQ(raised_type([] { vstr_t w; vstr_init_len(&w, SIZE_MAX); }), &qn_type_MemoryError);
    // None of the refused requests may have touched the length.
    EXPECT_EQ(v.len, 3u);
    char fixed[4];
    vstr_t f;
    vstr_init_fixed_buf(&f, sizeof(fixed), fixed);
    // Four bytes fill the caller's array exactly, so the next byte is the first that needs growth,
    // which a fixed buffer refuses with a RuntimeError that has no message.
    vstr_add_strn(&f, "abcd", 4);
    qn_obj_t exc = catch_raise([&] { vstr_add_byte(&f, 'e'); });
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_RuntimeError);
    EXPECT_EQ(print_to_string(exc, PRINT_STR), "");
    // The refused append must leave the buffer on the caller's array, not move it to the heap.
    EXPECT_EQ(f.buf, fixed);
}

// Results come back as the repr of the value, which is why the expected strings below carry
// quotes, or a b prefix for bytes.
std::string format(qn_obj_t templ, std::initializer_list<qn_obj_t> args) {
    return outcome_of([&] { return call_method(templ, "format", args); });
}

TEST_F(StrFormat, FormatErrorMessages) {
    roots_[0] = str_obj("abc");
    // Each row is a template, its positional arguments and the exact error. Running out of
    // automatic fields gives the same index error as an explicit number that is too large. A
    // string with no type code is treated as 's', which is the code named in the "{:,}" message.
    // The value 0x110000 is one past the last Unicode code point.
    struct {
        const char *templ;
        std::vector<qn_obj_t> args;
        const qn_obj_type_t *type;
        const char *message;
    } cases[] = {
        {"{", {}, &qn_type_ValueError, "unmatched '{' in format"},
        {"a}", {}, &qn_type_ValueError, "unmatched '}' in format"},
        {"{:d", {i(1)}, &qn_type_ValueError, "unmatched '{' in format"},
        {"{!a}", {i(1)}, &qn_type_ValueError, "bad conversion specifier"},
        {"{!r!}", {i(1)}, &qn_type_ValueError, "expected ':' after format specifier"},
        {"{}{0}", {i(1)}, &qn_type_ValueError,
         "can't switch from automatic field numbering to manual field specification"},
        {"{0}{}", {i(1)}, &qn_type_ValueError,
         "can't switch from manual field specification to automatic field numbering"},
        {"{3}", {i(1)}, &qn_type_IndexError, "tuple index out of range"},
        {"{}{}", {i(1)}, &qn_type_IndexError, "tuple index out of range"},
        {"{:xx}", {i(1)}, &qn_type_ValueError, "invalid format specifier"},
        {"{:+s}", {roots_[0]}, &qn_type_ValueError, "sign not allowed in string format specifier"},
        {"{:+c}", {i(65)}, &qn_type_ValueError, "sign not allowed with integer format specifier 'c'"},
        {"{:s}", {i(1)}, &qn_type_ValueError, "unknown format code 's' for object of type 'int'"},
        {"{:d}", {qn_obj_new_float(1.5f)}, &qn_type_ValueError, "unknown format code 'd' for object of type 'float'"},
        {"{:d}", {roots_[0]}, &qn_type_ValueError, "unknown format code 'd' for object of type 'str'"},
        {"{:=9}", {roots_[0]}, &qn_type_ValueError, "'=' alignment not allowed in string format specifier"},
        {"{:c}", {i(0x110000)}, &qn_type_OverflowError, "%c arg not in range(0x110000)"},
        {"{0[9]}", {roots_[0]}, &qn_type_IndexError, "string index out of range"},
        {"{0[1}", {roots_[0]}, &qn_type_ValueError, "unmatched '{' in format"},
        {"{0[]}", {roots_[0]}, &qn_type_ValueError, "Empty attribute in format string"},
        {"{0.}", {roots_[0]}, &qn_type_ValueError, "Empty attribute in format string"},
        {"{0[1]x}", {roots_[0]}, &qn_type_ValueError, "Only '.' or '[' may follow ']' in format field specifier"},
        {"{0.nope}", {roots_[0]}, &qn_type_AttributeError, "'str' object has no attribute 'nope'"},
        {"{:\xc3\xa9}", {roots_[0]}, &qn_type_ValueError, "invalid format specifier"},
        {"{:,}", {roots_[0]}, &qn_type_ValueError, "Cannot specify ',' with 's'."},
        {"{:99999999999}", {roots_[0]}, &qn_type_ValueError, "width or precision too big"},
    };
    for (const auto &c : cases) {
        roots_[1] = str_obj(c.templ);
        // The arguments go in as a list so that rows can have different counts; the null object
        // takes the place of the keyword dictionary.
        roots_[2] = qn_obj_new_list(c.args.size(), c.args.data());
        qn_obj_t exc = catch_raise([&] { call_method(roots_[1], "format", roots_[2], QN_OBJ_NULL); });
        // Stops here if nothing was raised, before the type of a null object is asked for.
        ASSERT_NE(exc, QN_OBJ_NULL) << c.templ;
        EXPECT_EQ(qn_obj_get_type(exc), c.type) << c.templ;
        EXPECT_EQ(print_to_string(exc, PRINT_STR), c.message) << c.templ;
    }
}

// Covers field names that reach into an argument through attributes, items and keywords, and specs
// that contain fields of their own.
TEST_F(StrFormat, FormatFieldsWithAttributesItemsAndKeywords) {
    roots_[0] = qn_obj_new_exception_arg1(&qn_type_ValueError, str_obj("bad"));
    roots_[1] = str_obj("xyz");
    // The repr of the args tuple is eight characters, so a width of 10 puts two spaces before it.
    // The outer quotes are double because the text contains single ones.
    EXPECT_EQ(format(str_obj("{0.args}|{1[1]}|{0.args!r:>10}"), {roots_[0], roots_[1]}),
              "\"('bad',)|y|  ('bad',)\"");
    qn_obj_t missing = catch_raise([&] { call_method(str_obj("{missing}"), "format", {}); });
    EXPECT_EQ(qn_obj_get_type(missing), &qn_type_KeyError);
    // The exception value is the missing key itself, not a message.
    EXPECT_EQ(repr_of(qn_obj_exception_get_value(missing)), "'missing'");
    EXPECT_EQ(format(str_obj("{0[2]}{0[0]}"), {roots_[1]}), "'zx'");
    roots_[2] = new_dict(2);
    dict_store(roots_[2], str_obj("w"), i(6));
    dict_store(roots_[2], str_obj("name"), roots_[1]);
    // The nested {w} is replaced by 6 before the outer spec is used. Centring "xyz" in 6 puts one
    // space before it and two after.
    roots_[3] = str_obj("[{name:>{w}}] [{0:^{w}}] [{name!r}]");
    EXPECT_EQ(outcome_of([&] {
        return call_method(roots_[3], "format", qn_obj_new_list(1, &roots_[1]), roots_[2]);
    }), "\"[   xyz] [ xyz  ] ['xyz']\"");
    // Nested specs take automatic numbers in order.
    EXPECT_EQ(format(str_obj("{:{}}|{}"), {roots_[1], i(5), i(9)}), "'xyz  |9'");
    // With its commas the first number is nine characters, already over the width of 8, so no
    // zeros are added.
    EXPECT_EQ(format(str_obj("{:08,}|{:010,}"), {i(1234567), i(1234)}), "'1,234,567|00,001,234'");
    EXPECT_EQ(format(str_obj("{:+d}|{:^7}|{:c}"), {i(5), str_obj("ab"), i(65)}), "'+5|  ab   |A'");
    EXPECT_EQ(format(bytes_obj("{}-{!r}"), {i(1), bytes_obj("b")}), "b\"1-b'b'\"");
}

// '%c' and '{:c}' kept the low 8 bits of the code point; precision and
// width counted bytes and could end inside a character.
TEST_F(StrFormat, CharactersBeyondAsciiStayWhole) {
    EXPECT_EQ(format(str_obj("{:c}|{:c}|{:c}"), {i(233), i(0x20AC), i(0x1F600)}),
              "'\xc3\xa9|\xe2\x82\xac|\xf0\x9f\x98\x80'");
    // The pointer from begin() is valid only until the end of this full expression, when the
    // temporary list is destroyed.
    roots_[0] = qn_obj_new_tuple(2, std::initializer_list<qn_obj_t>{i(233), str_obj("\xe2\x82\xac")}.begin());
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, str_obj("%c%c"), roots_[0])), "'\xc3\xa9\xe2\x82\xac'");
    roots_[1] = str_obj("\xc3\xa9\xc3\xa9x");
    // Precision counts characters in a str: one character is kept, and it is two bytes long.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, str_obj("[%.1s]"), roots_[1])), "'[\xc3\xa9]'");
    EXPECT_EQ(format(str_obj("[{:.2}]"), {roots_[1]}), "'[\xc3\xa9\xc3\xa9]'");
    // Widths measure bytes: the two-byte character fills two columns.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, str_obj("[%4s]"), str_obj("\xc3\xa9"))), "'[  \xc3\xa9]'");
    EXPECT_EQ(format(str_obj("[{:*<4}]"), {str_obj("\xc3\xa9")}), "'[\xc3\xa9**]'");
    // A bytes template keeps to single bytes.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, bytes_obj("%c"), i(233))), "b'\\xe9'");
    EXPECT_EQ(raised_message([&] { qn_binary_op(QN_BINARY_OP_MODULO, bytes_obj("%c"), i(256)); }),
              "%c arg not in range(256)");
    // In a bytes template precision counts bytes, so a single byte of the pair is kept.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, bytes_obj("%.1s"), bytes_obj("\xc3\xa9"))), "b'\\xc3'");
}

TEST_F(StrFormat, ModuloMessagesAndMappings) {
    roots_[0] = new_dict(2);
    dict_store(roots_[0], str_obj("a"), i(1));
    dict_store(roots_[0], str_obj("b"), str_obj("x"));
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, str_obj("%(a)s|%(b)-3s|%(a)03d"), roots_[0])), "'1|x  |001'");
    // Without a parenthesised key the dictionary is an ordinary single argument and is printed
    // whole.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, str_obj("%s"), roots_[0])), "\"{'a': 1, 'b': 'x'}\"");
    qn_obj_t exc = catch_raise([&] { qn_binary_op(QN_BINARY_OP_MODULO, str_obj("%(zz)s"), roots_[0]); });
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_KeyError);
    EXPECT_EQ(repr_of(qn_obj_exception_get_value(exc)), "'zz'");
    roots_[1] = qn_obj_new_tuple(1, std::initializer_list<qn_obj_t>{i(1)}.begin());
    roots_[2] = qn_obj_new_tuple(2, std::initializer_list<qn_obj_t>{i(1), i(2)}.begin());
    // In the "%*d" row the only argument is used up as the width, leaving nothing for the number.
    // The index in the unsupported character message is that of the letter, not of the percent
    // sign: 3 in "ab%y". Infinity and NaN raise different exception types.
    struct {
        const char *templ;
        qn_obj_t rhs;
        const qn_obj_type_t *type;
        const char *message;
    } cases[] = {
        {"%(a)s", roots_[1], &qn_type_TypeError, "format needs a dict"},
        {"%(a", roots_[0], &qn_type_ValueError, "incomplete format key"},
        {"%", roots_[1], &qn_type_ValueError, "incomplete format"},
        {"%-0", roots_[1], &qn_type_ValueError, "incomplete format"},
        {"%12", roots_[1], &qn_type_ValueError, "incomplete format"},
        {"%.", roots_[1], &qn_type_ValueError, "incomplete format"},
        {"%d %d", roots_[1], &qn_type_TypeError, "format string needs more arguments"},
        {"%*d", roots_[1], &qn_type_TypeError, "format string needs more arguments"},
        {"%d", roots_[2], &qn_type_TypeError, "format string didn't convert all arguments"},
        {"%c", str_obj("ab"), &qn_type_TypeError, "%c needs int or char"},
        {"%c", qn_obj_new_float(1.0f), &qn_type_TypeError, "%c needs int or char"},
        {"ab%y", roots_[1], &qn_type_ValueError, "unsupported format character 'y' (0x79) at index 3"},
        {"%d", qn_obj_new_float(INFINITY), &qn_type_OverflowError, "can't convert inf to int"},
        {"%d", qn_obj_new_float(NAN), &qn_type_ValueError, "can't convert NaN to int"},
        {"%99999999999d", roots_[1], &qn_type_ValueError, "width or precision too big"},
    };
    for (const auto &c : cases) {
        roots_[3] = str_obj(c.templ);
        qn_obj_t e = catch_raise([&] { qn_binary_op(QN_BINARY_OP_MODULO, roots_[3], c.rhs); });
        ASSERT_NE(e, QN_OBJ_NULL) << c.templ;
        EXPECT_EQ(qn_obj_get_type(e), c.type) << c.templ;
        EXPECT_EQ(print_to_string(e, PRINT_STR), c.message) << c.templ;
    }
    // A width taken from the arguments may be negative: left adjustment.
    roots_[3] = qn_obj_new_tuple(2, std::initializer_list<qn_obj_t>{i(-4), i(7)}.begin());
    // The width is taken from the tuple before the value, so -4 becomes left adjustment in 4
    // columns and 7 is the number printed.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_MODULO, str_obj("[%*d]"), roots_[3])), "'[7   ]'");
    // %= formats in place as well.
    EXPECT_EQ(repr_of(qn_binary_op(QN_BINARY_OP_INPLACE_MODULO, str_obj("<%s>"), i(5))), "'<5>'");
}

}  // namespace
