// Floats and complex numbers: text in both directions, arithmetic with
// Python's sign rules, hashing and the two types.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "py/formatfloat.h"
#include "py/lexer.h"
#include "py/objfloat.h"
#include "py/parsedecimal.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Pins down how float and complex objects print, parse, calculate, compare and hash. Most tests
// walk a table of inputs and expected texts or bits, written inline or taken from the included
// case file, and turn each result into a string with repr, or into "Type: message" with raised if
// it threw. The random tests start from fixed seeds and use a round trip or the C library's strtof
// as the reference. A boxed float keeps 30 of its 32 bits, so the bits of a single and an object
// word must not be mixed up.
struct FloatReprCase {
    uint32_t word;
    const char *text;
};
// word is the object word that the boxing parsers must return, raw the bits of the single that the
// inner parser gives before boxing. Boxing loses two bits, so a rounding slip in those shows only
// in raw.
struct FloatParseCase {
    const char *text;
    uint32_t word;
    uint32_t raw;
};
// word is an object word, not the bits of a single; FormatTable casts it to an object and unboxes
// it before formatting.
struct FloatFormatCase {
    uint32_t word;
    char conv;
    int prec;
    const char *text;
};
// x and y are the bits of plain singles, while div and mod are bits read back out of a box. The
// test also casts each x and y other than -0.0 to a small int, so they have to be whole numbers in
// that range. When raises is set, div and mod are not looked at.
struct FloatDivmodCase {
    uint32_t x, y, div, mod;
    bool raises;
};

#include "testdata/float_cases.inc"

class Floats : public VmTest {};

// Factor for the iteration counts of the random tests. Text that atof can't read gives 0 and falls
// back to 1.0, as do zero and negative values, so a mistyped setting runs the normal count.
double test_scale() {
    const char *text = getenv("KORVANE_TEST_SCALE");
    double scale = text ? atof(text) : 1.0;
    return scale > 0 ? scale : 1.0;
}

// A xorshift step: the same seed gives the same sequence, so a failure can be repeated. The state
// must not be zero, because zero maps to itself.
uint32_t next_random(uint64_t *state) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    return (uint32_t)(*state >> 16);
}

// Boxing drops the two low bits, so value(flt(f)) need not equal f. Two boxed floats can still be
// compared as words, which is how many tests below use this.
qn_obj_t flt(float f) {
    return qn_obj_new_float(f);
}

float value(qn_obj_t o) {
    return qn_obj_float_get(o);
}

std::string repr(qn_obj_t o) {
    return print_to_string(o, PRINT_REPR);
}

qn_obj_t cplx_word(float re, float im) {
    return qn_obj_new_complex(re, im);
}

// strlen ends the text at the first NUL, so a case with a NUL inside has to call the parser with
// its own length.
qn_obj_t text_obj(const char *s) {
    return qn_obj_new_str(s, strlen(s));
}

// Goes straight to the type's make_new slot, so a wrong number of arguments has to be caught by
// the constructor itself.
qn_obj_t make_new(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
    return QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

// Runs fn and returns "Type: message" of what it raised, or "" when it
// returned normally.
template <typename Fn>
std::string raised(Fn fn) {
    // catch_raise gives QN_OBJ_NULL when fn returned. An exception without a message still yields
    // "Type: ", so the empty string can only mean success, and callers use that to choose between
    // the result and the error text.
    qn_obj_t exc = catch_raise(fn);
    if (exc == QN_OBJ_NULL) {
        return "";
    }
    return std::string(qn_obj_get_type_str(exc)) + ": " + print_to_string(exc, PRINT_STR);
}

std::string print_float(float f, char fmt, unsigned flags, char fill, int width, int prec) {
    StringPrinter p;
    int n = qn_print_float(&p.print, f, fmt, flags, fill, width, prec);
    EXPECT_EQ((size_t)n, p.text.size());
    return p.text;
}

// A printer into a fixed buffer, for loops that must not allocate.
struct FixedPrinter {
    char buf[64];
    size_t len = 0;
    // print holds a pointer to this object, so a copy would go on writing into the original's
    // buffer.
    qn_print_t print{this, [](void *data, const char *str, size_t n) {
                         FixedPrinter *self = static_cast<FixedPrinter *>(data);
                         // A piece that doesn't fit is dropped whole and len stays put. No
                         // terminator is written, so the text is only valid together with len.
                         if (self->len + n < sizeof(self->buf)) {
                             memcpy(self->buf + self->len, str, n);
                             self->len += n;
                         }
                     }};
};

// Unlike qn_float_bits on the original single, this shows the value after boxing. Comparing bits
// also tells -0.0 from 0.0, which == on floats would not.
uint32_t box_bits(qn_obj_t word) {
    return qn_float_bits(qn_obj_float_get(word));
}

// Formats a word as its repr and parses the text back, the way a program
// does with repr() and float().
qn_obj_t round_trip(qn_obj_t word, FixedPrinter *p) {
    // Resetting len lets one printer serve a whole loop; the parser is given the length, so older
    // text behind it is not read. The parser raises on bad text, so callers need an nlr frame in
    // place.
    p->len = 0;
    qn_obj_print_helper(&p->print, word, PRINT_REPR);
    return qn_parse_num_decimal(p->buf, p->len, false, false, nullptr);
}

TEST_F(Floats, ReprMatchesTheShortestDecimalInCPythonLayout) {
    for (const FloatReprCase &c : float_repr_cases) {
        qn_obj_t word = (qn_obj_t)c.word;
        ASSERT_TRUE(qn_obj_is_float(word));
        EXPECT_EQ(repr(word), c.text) << std::hex << c.word;
        EXPECT_EQ(print_to_string(word, PRINT_STR), c.text) << std::hex << c.word;
    }
}

TEST_F(Floats, ReprExamples) {
    const struct {
        float f;
        const char *text;
    } cases[] = {
        {0.1f, "0.1"}, {1.0f, "1.0"}, {1e16f, "1e+16"}, {2.5f, "2.5"}, {1e10f, "10000000000.0"},
        {1e15f, "1000000000000000.0"}, {1e-4f, "0.0001"}, {1e-5f, "1e-05"}, {-0.0f, "-0.0"}, {0.0f, "0.0"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"}, {123456.0f, "123456.0"}, {0.3f, "0.3"},
        {-1.5e-7f, "-1.5e-07"}, {3.4028235e38f, "3.402823e+38"}, {1e38f, "1e+38"},
        {0.5f, "0.5"}, {100.0f, "100.0"}, {1.1f, "1.1"},
        // The word keeps 30 bits, so the shortest text for the group of
        // four singles around a value can be shorter than for the single.
        {3.14159265f, "3.141592"}, {16777216.0f, "16777220.0"},
    };
    // 16777216.0 shares its word with 16777218, 16777220 and 16777222, the singles being 2 apart
    // there. Seven digits, 1.677722e7, already land in that group, so it prints as 16777220.0.
    for (const auto &c : cases) {
        EXPECT_EQ(repr(flt(c.f)), c.text) << c.text;
    }
}

TEST_F(Floats, EveryRandomWordRoundTripsThroughReprAndParser) {
    // A million words in a release build; the sanitizer build runs fewer.
    double scale = test_scale();
#if QUARN_ASAN
    if (getenv("KORVANE_TEST_SCALE") == nullptr) {
        scale = 0.02;
    }
#endif
    const long count = (long)(1000000 * scale);
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    FixedPrinter p;
    long checked = 0;
    size_t longest = 0;
    nlr_buf_t nlr;
    // One frame covers the loop, so there is no catch to set up per word. If printing or parsing
    // raises, control comes back here with a nonzero value and the assertion fails.
    ASSERT_EQ(nlr_push(&nlr), 0u);
    while (checked < count) {
        uint32_t bits = next_random(&rng);
        // An exponent of all ones is an infinity or NaN. These are passed over without being
        // counted, so the full number of finite words is still checked.
        if ((bits & 0x7F800000u) == 0x7F800000u) {
            continue;
        }
        qn_obj_t word = qn_obj_new_float(qn_float_from_bits(bits));
        qn_obj_t back = round_trip(word, &p);
        // Floats are whole words here, so this is a comparison of bits and a lost minus sign on
        // zero fails too.
        if (back != word) {
            // FAIL returns from the test, and the frame must be off the chain before its stack
            // memory goes.
            nlr_pop();
            FAIL() << std::hex << word << " printed as " << std::string(p.buf, p.len) << " parses to " << back;
        }
        if (p.len > longest) {
            longest = p.len;
        }
        ++checked;
    }
    nlr_pop();
    // A sign, 16 integer digits and ".0" at most.
    EXPECT_LE(longest, 19u);
}

TEST_F(Floats, WordsAtTheEdgesOfEveryBinadeRoundTrip) {
    // Where the exponent changes the spacing below a value halves, which
    // moves the lower bound of what parses back to it.
    FixedPrinter p;
    nlr_buf_t nlr;
    ASSERT_EQ(nlr_push(&nlr), 0u);
    // Exponent 0 takes in zero and the subnormals, 254 the largest finite values; 255 is left out
    // as infinity and NaN.
    for (uint32_t biased = 0; biased < 255; ++biased) {
        // Steps of 4 skip the two bits that boxing drops, so each step is a new word. The 16 steps
        // are taken from the bottom of the binade upwards and from the top downwards.
        for (uint32_t offset = 0; offset < 64; offset += 4) {
            for (uint32_t bits : {(biased << 23) | offset, (biased << 23) | (0x7FFFFFu - offset)}) {
                for (uint32_t sign : {0u, 0x80000000u}) {
                    qn_obj_t word = qn_obj_new_float(qn_float_from_bits(bits | sign));
                    qn_obj_t back = round_trip(word, &p);
                    if (back != word) {
                        nlr_pop();
                        FAIL() << std::hex << word << " printed as " << std::string(p.buf, p.len);
                    }
                }
            }
        }
    }
    nlr_pop();
}

TEST_F(Floats, ParserAgreesWithTheCLibraryOnShortDecimals) {
    // Up to nine significant digits the mantissa holds every digit, so the
    // result must be the correctly rounded single the C library gives.
    uint64_t rng = 0x2545F4914F6CDD1Dull;
    char text[48];
    const int count = (int)(200000 * test_scale());
    for (int i = 0; i < count; ++i) {
        uint32_t digits = next_random(&rng) % 1000000000u;
        // Exponents run from -55 to 44, far enough for results that underflow to zero and others
        // that overflow to infinity.
        int exponent = (int)(next_random(&rng) % 100) - 55;
        // Leading zeros of the fraction are not kept, so 5007 becomes "5.7". Only the text counts,
        // as both parsers read the same one.
        int len = snprintf(text, sizeof(text), "%s%u.%ue%d", (i & 1) ? "-" : "", digits / 1000, digits % 1000,
                           exponent);
        float parsed;
        const char *end = qn_parse_float_internal(text, len, &parsed);
        ASSERT_EQ(end, text + len) << text;
        ASSERT_EQ(qn_float_bits(parsed), qn_float_bits(strtof(text, nullptr))) << text;
    }
}

TEST_F(Floats, ParseTable) {
    size_t index = 0;
    for (const FloatParseCase &c : float_parse_cases) {
        // float() of a str object for the listed cases, the parser behind
        // it for the many generated ones (which keeps the collecting build
        // quick).
        qn_obj_t got = QN_OBJ_NULL;
        std::string err = raised([&] {
            got = index++ < 100 ? make_new(&qn_type_float, {text_obj(c.text)})
                                : qn_parse_num_decimal(c.text, strlen(c.text), false, false, nullptr);
        });
        ASSERT_EQ(err, "") << c.text;
        EXPECT_EQ(got, (qn_obj_t)c.word) << c.text;
        // Without surrounding whitespace the raw single is the correctly
        // rounded value, before boxing drops its two low bits.
        size_t len = strlen(c.text);
        if (len > 0 && !isspace((unsigned char)c.text[0]) && !isspace((unsigned char)c.text[len - 1])) {
            float raw;
            EXPECT_EQ(qn_parse_float_internal(c.text, len, &raw), c.text + len) << c.text;
            // NaN never equals NaN and its bits may vary, so the parsed one is only recognised,
            // and the table's raw entry is checked to be the one agreed pattern.
            if (std::isnan(raw)) {
                EXPECT_EQ(c.raw, 0x7FC00000u) << c.text;
            } else {
                EXPECT_EQ(qn_float_bits(raw), c.raw) << c.text;
            }
        }
    }
}

TEST_F(Floats, ParseErrors) {
    for (const char *text : float_parse_errors) {
        EXPECT_EQ(raised([&] { make_new(&qn_type_float, {text_obj(text)}); }),
                  "ValueError: invalid syntax for number")
            << '"' << text << '"';
    }
    // A NUL byte inside the text is not the end of the number.
    EXPECT_EQ(raised([] { qn_parse_num_decimal("1\0" "5", 3, false, false, nullptr); }),
              "ValueError: invalid syntax for number");
    // The internal parser stops at the end of what it can read.
    float f;
    const char *t = "2.5x";
    EXPECT_EQ(qn_parse_float_internal(t, 4, &f), t + 3);
    EXPECT_EQ(f, 2.5f);
    // An exponent mark without digits fails the whole number; the parser doesn't fall back to the
    // 1 in front of it.
    EXPECT_EQ(qn_parse_float_internal("1e+", 3, &f), nullptr);
    EXPECT_EQ(qn_parse_float_internal(".", 1, &f), nullptr);
    // The length is the limit, not the terminator: with length 1 the 5 is not read.
    const char *one = "15";
    EXPECT_EQ(qn_parse_float_internal(one, 1, &f), one + 1);
    EXPECT_EQ(f, 1.0f);
}

TEST_F(Floats, LexerNumbersFailAsSyntaxErrorsAtTheToken) {
    qn_lexer_t lex;
    // Only the two fields that end up in the traceback are set; the rest of the lexer is zero.
    memset(&lex, 0, sizeof(lex));
    lex.source_name = QN_QSTR___main__;
    lex.tok_line = 7;
    // Passing a lexer changes the error from the ValueError seen above to a SyntaxError with a
    // position.
    qn_obj_t exc = catch_raise([&] { qn_parse_num_decimal("1e", 2, true, false, &lex); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_SyntaxError);
    EXPECT_EQ(print_to_string(exc, PRINT_STR), "invalid syntax for number");
    size_t n, *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[0], (size_t)QN_QSTR___main__);
    EXPECT_EQ(values[1], 7u);
    // The lexer's imaginary literals.
    qn_obj_t z = qn_parse_num_decimal("2.5j", 4, true, false, &lex);
    EXPECT_EQ(repr(z), "2.5j");
    // The same arguments without a j in the text give a plain float, not a complex with a zero
    // part.
    EXPECT_EQ(qn_parse_num_decimal("2.5", 3, true, false, &lex), flt(2.5f));
}

TEST_F(Floats, DecimalScalingIsCorrectlyRounded) {
    // The C library's parser of the exact decimal expansion of x followed
    // by the exponent is the reference.
    uint64_t rng = 0x1234567887654321ull;
    char text[200];
    const int count = (int)(20000 * test_scale());
    for (int i = 0; i < count; ++i) {
        // The sign bit is cleared, so x is never negative. Infinities and NaNs are skipped but use
        // up an iteration, so slightly fewer than count values are compared.
        uint32_t bits = next_random(&rng) & 0x7FFFFFFFu;
        if ((bits & 0x7F800000u) == 0x7F800000u) {
            continue;
        }
        float x = qn_float_from_bits(bits);
        int e = (int)(next_random(&rng) % 180) - 90;
        // 120 digits after the point hold every single exactly.
        int len = snprintf(text, sizeof(text), "%.120e", (double)x);
        char *exp_mark = strchr(text, 'e');
        int x_exp = atoi(exp_mark + 1);
        // Replacing the exponent multiplies the exact decimal by ten to the e without any
        // rounding: 1.5 with e = 5 turns from 1.500...e+00 into 1.500...e5. strtof then rounds
        // once, which is the result qn_decimal_exp must match.
        snprintf(exp_mark, sizeof(text) - (exp_mark - text), "e%d", x_exp + e);
        (void)len;
        ASSERT_EQ(qn_float_bits(qn_decimal_exp(x, e)), qn_float_bits(strtof(text, nullptr))) << text;
    }
    EXPECT_EQ(qn_decimal_exp(1.5f, 0), 1.5f);
    EXPECT_TRUE(std::isnan(qn_decimal_exp(NAN, 3)));
    EXPECT_EQ(qn_decimal_exp(INFINITY, -3), INFINITY);
    // Exponents far outside the range must settle at infinity or zero. The zero is checked by its
    // bits because it has to keep the minus sign.
    EXPECT_EQ(qn_decimal_exp(1.0f, 100000), INFINITY);
    EXPECT_EQ(qn_float_bits(qn_decimal_exp(-1.0f, -100000)), 0x80000000u);
    EXPECT_EQ(qn_decimal_exp(1.0f, 38), 1e38f);
}

TEST_F(Floats, FormatTable) {
    for (const FloatFormatCase &c : float_format_cases) {
        EXPECT_EQ(print_float(value((qn_obj_t)c.word), c.conv, 0, ' ', 0, c.prec), c.text)
            << std::hex << c.word << std::dec << " %." << c.prec << c.conv;
    }
}

TEST_F(Floats, FormatExamplesAndFlags) {
    const struct {
        float f;
        char fmt;
        unsigned flags;
        char fill;
        // A prec of -1 asks for the default of six, and 0 counts as one digit under g, so 100.0
        // gives "1e+02".
        int width, prec;
        const char *text;
    } cases[] = {
        {0.0f, 'e', 0, ' ', 0, -1, "0.000000e+00"},
        // Exact ties of short binary fractions round half to even.
        {0.125f, 'f', 0, ' ', 0, 2, "0.12"},
        {0.375f, 'f', 0, ' ', 0, 2, "0.38"},
        {1e-5f, 'g', 0, ' ', 0, -1, "1e-05"},
        {1.5f, 'f', 0, ' ', 0, 3, "1.500"},
        {3.14159f, 'f', 0, ' ', 5, 2, " 3.14"},
        {1.5f, 'f', PF_FLAG_SHOW_SIGN, ' ', 0, 1, "+1.5"},
        {1.5f, 'f', PF_FLAG_SPACE_SIGN, ' ', 0, 1, " 1.5"},
        {-1.5f, 'f', PF_FLAG_SHOW_SIGN, ' ', 0, 1, "-1.5"},
        {-1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 10, 3, "-00001.500"},
        {1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN | PF_FLAG_SHOW_SIGN, '0', 8, 2, "+0001.50"},
        {1.5f, 'f', PF_FLAG_LEFT_ADJUST, ' ', 8, 2, "1.50    "},
        {1.5f, 'f', PF_FLAG_CENTER_ADJUST, '*', 8, 2, "**1.50**"},
        {1e-10f, 'G', 0, ' ', 0, -1, "1E-10"},
        {1e-10f, 'E', 0, ' ', 0, 2, "1.00E-10"},
        {INFINITY, 'F', 0, ' ', 0, -1, "INF"},
        {-INFINITY, 'f', 0, ' ', 0, -1, "-inf"},
        {NAN, 'e', PF_FLAG_SHOW_SIGN, ' ', 0, -1, "+nan"},
        {NAN, 'G', 0, ' ', 0, -1, "NAN"},
        {2.5f, 'f', 0, ' ', 0, 0, "2"},
        {3.5f, 'f', 0, ' ', 0, 0, "4"},
        {0.125f, 'f', 0, ' ', 0, 2, "0.12"},
        {0.375f, 'f', 0, ' ', 0, 2, "0.38"},
        {1.5f, 'e', 0, ' ', 0, 0, "2e+00"},
        {999999.5f, 'g', 0, ' ', 0, -1, "1e+06"},
        {123456.0f, 'g', 0, ' ', 0, -1, "123456"},
        {1234567.0f, 'g', 0, ' ', 0, -1, "1.23457e+06"},
        {0.0001f, 'g', 0, ' ', 0, -1, "0.0001"},
        {100.0f, 'g', 0, ' ', 0, 0, "1e+02"},
        {0.004f, 'f', 0, ' ', 0, 2, "0.00"},
        {0.006f, 'f', 0, ' ', 0, 2, "0.01"},
        {-0.001f, 'f', 0, ' ', 0, 2, "-0.00"},
        {1e-40f, 'e', 0, ' ', 0, 3, "1.000e-40"},
        {0.1f, 'f', 0, ' ', 0, 20, "0.10000000000000000000"},
        {1e20f, 'f', 0, ' ', 0, 2, "100000000000000000000.00"},
        // What the flags of str() and repr() add.
        {1.0f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 99, "1.0"},
        {1e16f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 99, "1e+16"},
        {1e16f, 'G', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 99, "1E+16"},
        {INFINITY, 'G', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 99, "INF"},
        {0.25f, 'f', PF_FLAG_ADD_PERCENT, ' ', 0, 1, "0.2%"},
        // Precisions beyond the 32-character buffer shrink to fit it.
        {1.0f, 'f', 0, ' ', 0, 60, "1.000000000000000000000000000000"},
        {-1.0f, 'f', 0, ' ', 0, 60, "-1.00000000000000000000000000000"},
        {1.0f, 'e', 0, ' ', 0, 60, "1.00000000000000000000000000e+00"},
        {1e30f, 'f', 0, ' ', 0, -1, "1000000000000000000000000000000"},
        {1e35f, 'f', 0, ' ', 0, -1, "1e+35"},
        {1e25f, 'g', 0, ' ', 0, 60, "10000000000000000000000000"},
        {1e35f, 'g', 0, ' ', 0, 60, "1e+35"},
        {1e35f, 'g', 0, ' ', 8, 60, "   1e+35"},
    };
    // Padding after the sign puts the zeros between sign and digits: -1.5 at width 10 with three
    // decimals is "-00001.500". The percent flag only appends the character and doesn't scale, and
    // 0.25 to one decimal is a tie that goes to the even 2, hence "0.2%".
    for (const auto &c : cases) {
        EXPECT_EQ(print_float(c.f, c.fmt, c.flags, c.fill, c.width, c.prec), c.text) << c.text;
    }
    StringPrinter p;
    // Both 1234.5 with three decimals and 2.25 with one are exact ties, so they round to the even
    // digit: 1.234e+03 and 2.2.
    qn_printf(&p.print, "%.3e|%f|%5.1f|%g", 1234.5, 0.5, 2.25, 1e20);
    EXPECT_EQ(p.text, "1.234e+03|0.500000|  2.2|1e+20");
}

TEST_F(Floats, FormattingNeverPassesTheBuffer) {
    const float values[] = {0.0f, -0.0f, 1.0f, -3.4028235e38f, 1e-45f, 1.17549435e-38f, 123456.789f, -9.999999e-5f,
                            INFINITY, NAN};
    char buf[48];
    for (float f : values) {
        for (char fmt : {'e', 'f', 'g', 'E', 'F', 'G'}) {
            for (int prec : {-1, 0, 1, 5, 9, 20, 31, 40, 99, 1000}) {
                for (size_t size = 0; size <= 34; ++size) {
                    // The fill pattern shows any byte written at or past size, up to the end of
                    // the 48-byte buffer.
                    memset(buf, 0x5A, sizeof(buf));
                    int n = qn_format_float(f, buf, size, fmt, prec, '+');
                    // The count excludes the terminator, so with size 10 at most 9 characters may
                    // be reported. With size 0 the count has to be 0 and nothing at all may be
                    // written.
                    ASSERT_LE((size_t)n + (size ? 1 : 0), size);
                    if (size > 0) {
                        ASSERT_EQ(buf[n], '\0');
                        ASSERT_EQ(strlen(buf), (size_t)n);
                    }
                    for (size_t i = size; i < sizeof(buf); ++i) {
                        ASSERT_EQ(buf[i], 0x5A) << fmt << prec << " size " << size;
                    }
                }
            }
        }
    }
}

TEST_F(Floats, DivmodSignsMatchCPython) {
    const struct {
        qn_binary_op_t op;
        const char *name;
    } ops[] = {{QN_BINARY_OP_DIVMOD, "divmod"}, {QN_BINARY_OP_FLOOR_DIVIDE, "//"}, {QN_BINARY_OP_MODULO, "%"},
               {QN_BINARY_OP_INPLACE_FLOOR_DIVIDE, "//="}, {QN_BINARY_OP_INPLACE_MODULO, "%="}};
    for (const FloatDivmodCase &c : float_divmod_cases) {
        float x = qn_float_from_bits(c.x), y = qn_float_from_bits(c.y);
        // The same operation with floats on both sides, and with an integer
        // on one side where the value is one.
        struct {
            qn_obj_t lhs, rhs;
        } operands[3] = {{flt(x), flt(y)}, {QN_OBJ_NULL, QN_OBJ_NULL}, {QN_OBJ_NULL, QN_OBJ_NULL}};
        // 0x80000000 is -0.0. An int has no negative zero, and 0 in its place could change the
        // sign of the result, so that pairing stays empty and is skipped in the loop.
        if (c.x != 0x80000000u) {
            operands[1] = {qn_obj_new_small_int((qn_int_t)x), flt(y)};
        }
        if (c.y != 0x80000000u) {
            operands[2] = {flt(x), qn_obj_new_small_int((qn_int_t)y)};
        }
        for (const auto &pair : operands) {
            if (pair.lhs == QN_OBJ_NULL) {
                continue;
            }
            for (const auto &op : ops) {
                qn_obj_t result = QN_OBJ_NULL;
                std::string err = raised([&] { result = qn_binary_op(op.op, pair.lhs, pair.rhs); });
                std::string what = std::string(op.name) + " " + repr(pair.lhs) + " " + repr(pair.rhs);
                // A row marked raises must fail the same way for all five operators, whichever
                // side is an int.
                if (c.raises) {
                    EXPECT_EQ(err, "ZeroDivisionError: division by zero") << what;
                    continue;
                }
                ASSERT_EQ(err, "") << what;
                if (op.op == QN_BINARY_OP_DIVMOD) {
                    ASSERT_TRUE(qn_obj_is_type(result, &qn_type_tuple)) << what;
                    qn_obj_tuple_t *t = (qn_obj_tuple_t *)result;
                    ASSERT_EQ(t->len, 2u);
                    EXPECT_EQ(box_bits(t->items[0]), c.div) << what;
                    EXPECT_EQ(box_bits(t->items[1]), c.mod) << what;
                } else {
                    bool floor = op.op == QN_BINARY_OP_FLOOR_DIVIDE || op.op == QN_BINARY_OP_INPLACE_FLOOR_DIVIDE;
                    EXPECT_EQ(box_bits(result), floor ? c.div : c.mod) << what;
                }
            }
        }
    }
}

TEST_F(Floats, ArithmeticAndComparisons) {
    const float nan = NAN;
    const struct {
        qn_binary_op_t op;
        float a, b;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_ADD, 1.5f, 2.25f, "3.75"},
        {QN_BINARY_OP_INPLACE_ADD, 1.5f, 2.25f, "3.75"},
        {QN_BINARY_OP_SUBTRACT, 1.0f, 3.0f, "-2.0"},
        {QN_BINARY_OP_REVERSE_SUBTRACT, 1.0f, 3.0f, "2.0"},
        {QN_BINARY_OP_MULTIPLY, -2.0f, 0.0f, "-0.0"},
        {QN_BINARY_OP_TRUE_DIVIDE, 1.0f, 4.0f, "0.25"},
        {QN_BINARY_OP_REVERSE_TRUE_DIVIDE, 1.0f, 4.0f, "4.0"},
        {QN_BINARY_OP_TRUE_DIVIDE, 1.0f, 0.0f, "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_TRUE_DIVIDE, 1.0f, -0.0f, "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_MODULO, 1.0f, 0.0f, "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_FLOOR_DIVIDE, INFINITY, 2.0f, "nan"},
        {QN_BINARY_OP_MODULO, -7.0f, INFINITY, "inf"},
        {QN_BINARY_OP_FLOOR_DIVIDE, -7.0f, INFINITY, "-1.0"},
        {QN_BINARY_OP_MODULO, 7.5f, 2.0f, "1.5"},
        {QN_BINARY_OP_POWER, 0.25f, 0.5f, "0.5"},
        {QN_BINARY_OP_POWER, 2.0f, -1.0f, "0.5"},
        {QN_BINARY_OP_POWER, -2.0f, 3.0f, "-8.0"},
        {QN_BINARY_OP_POWER, -2.0f, INFINITY, "inf"},
        {QN_BINARY_OP_POWER, -INFINITY, 0.5f, "inf"},
        {QN_BINARY_OP_POWER, 0.0f, 0.0f, "1.0"},
        {QN_BINARY_OP_POWER, 0.0f, -1.0f, "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_POWER, -0.0f, -2.5f, "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_POWER, 0.0f, -INFINITY, "inf"},
        {QN_BINARY_OP_POWER, -8.0f, nan, "nan"},
        {QN_BINARY_OP_LESS, 1.0f, 2.0f, "True"},
        {QN_BINARY_OP_MORE, 1.0f, 2.0f, "False"},
        {QN_BINARY_OP_LESS_EQUAL, 2.0f, 2.0f, "True"},
        {QN_BINARY_OP_MORE_EQUAL, -0.0f, 0.0f, "True"},
        {QN_BINARY_OP_EQUAL, -0.0f, 0.0f, "True"},
        {QN_BINARY_OP_EQUAL, nan, nan, "False"},
        {QN_BINARY_OP_NOT_EQUAL, nan, nan, "True"},
        {QN_BINARY_OP_LESS, nan, 1.0f, "False"},
        {QN_BINARY_OP_MORE_EQUAL, nan, nan, "False"},
    };
    // Some rows follow from the Python rule that a remainder takes the divisor's sign: -7 // inf
    // is -1 and -7 % inf is inf. Raising zero to a negative power is an error only for a finite
    // exponent; with -inf the result is inf.
    for (const auto &c : cases) {
        std::string got;
        // The left operand goes in as a bare float and the right as an object, straight into the
        // float operator. For the reverse operators the sides swap: REVERSE_SUBTRACT of 1.0 and
        // 3.0 is 3.0 - 1.0. Truth values and errors are compared as text as well, so one column
        // serves all rows.
        std::string err = raised([&] { got = repr(qn_obj_float_binary_op(c.op, c.a, flt(c.b))); });
        EXPECT_EQ(err.empty() ? got : err, c.result) << c.a << " op " << c.op << " " << c.b;
    }
    // Powers with complex results come from the maths library, so only
    // their closeness is checked.
    const struct {
        // Operands are made by functions while their row runs, so no complex object has to outlive
        // the allocations of the rows before it.
        qn_obj_t (*lhs)();
        qn_obj_t (*rhs)();
        float re, im;
    } complex_powers[] = {
        {[] { return flt(-8.0f); }, [] { return flt(1.0f / 3.0f); }, 1.0f, 1.7320508f},
        {[] { return qn_obj_new_small_int(-4); }, [] { return flt(0.5f); }, 0.0f, 2.0f},
        {[] { return cplx_word(0, 1); }, [] { return qn_obj_new_small_int(2); }, -1.0f, 0.0f},
        {[] { return qn_obj_new_small_int(2); }, [] { return cplx_word(0, 1); }, 0.7692389f, 0.6389613f},
        {[] { return cplx_word(1, 1); }, [] { return flt(0.5f); }, 1.0986841f, 0.4550899f},
    };
    for (const auto &c : complex_powers) {
        qn_obj_t z = qn_binary_op(QN_BINARY_OP_POWER, c.lhs(), c.rhs());
        float re, im;
        // A negative base with a fractional exponent has to leave the floats. For -8 ** (1/3) the
        // modulus is 2 and the angle 60 degrees, which gives 1 + 1.732j, not the real root -2.
        ASSERT_TRUE(qn_obj_is_type(z, &qn_type_complex)) << repr(z);
        qn_obj_get_complex(z, &re, &im);
        EXPECT_NEAR(re, c.re, 1e-6f) << repr(z);
        EXPECT_NEAR(im, c.im, 1e-6f) << repr(z);
    }
    // Equality through the runtime, where NaN's word equals itself.
    EXPECT_FALSE(qn_obj_equal(flt(NAN), flt(NAN)));
    EXPECT_TRUE(qn_obj_equal(flt(2.0f), qn_obj_new_small_int(2)));
    EXPECT_TRUE(qn_obj_equal(qn_obj_new_small_int(2), flt(2.0f)));
    EXPECT_TRUE(qn_obj_equal(flt(1.0f), qn_const_true));
    EXPECT_FALSE(qn_obj_equal(flt(1.0f), text_obj("1.0")));
    // Small ints on the left go through the runtime's fast path.
    EXPECT_EQ(repr(qn_binary_op(QN_BINARY_OP_ADD, qn_obj_new_small_int(1), flt(0.5f))), "1.5");
    EXPECT_EQ(repr(qn_binary_op(QN_BINARY_OP_POWER, qn_obj_new_small_int(2), flt(-2.0f))), "0.25");
    EXPECT_EQ(repr(qn_binary_op(QN_BINARY_OP_LESS, qn_obj_new_small_int(1), flt(NAN))), "False");
    // Operands that are not numbers are declined, so the runtime reports
    // the pair of types.
    EXPECT_EQ(qn_obj_float_binary_op(QN_BINARY_OP_ADD, 1.0f, text_obj("x")), QN_OBJ_NULL);
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_ADD, flt(1.0f), qn_const_none); }),
              "TypeError: unsupported types for __add__: 'float', 'NoneType'");
    EXPECT_EQ(qn_obj_float_binary_op(QN_BINARY_OP_LSHIFT, 1.0f, flt(1.0f)), QN_OBJ_NULL);
}

TEST_F(Floats, UnaryOperations) {
    const struct {
        qn_unary_op_t op;
        float a;
        const char *result;
    } cases[] = {
        {QN_UNARY_OP_NEGATIVE, 1.5f, "-1.5"}, {QN_UNARY_OP_NEGATIVE, 0.0f, "-0.0"},
        {QN_UNARY_OP_NEGATIVE, -INFINITY, "inf"}, {QN_UNARY_OP_POSITIVE, -2.0f, "-2.0"},
        {QN_UNARY_OP_ABS, -0.0f, "0.0"}, {QN_UNARY_OP_ABS, -INFINITY, "inf"},
        {QN_UNARY_OP_ABS, 3.0f, "3.0"}, {QN_UNARY_OP_BOOL, 0.0f, "False"},
        {QN_UNARY_OP_BOOL, -0.0f, "False"}, {QN_UNARY_OP_BOOL, NAN, "True"},
        {QN_UNARY_OP_BOOL, 1e-40f, "True"}, {QN_UNARY_OP_NOT, 0.0f, "True"},
    };
    // Negation flips the sign bit, so 0.0 becomes -0.0, and abs clears it. For truth only the two
    // zeros are false; NaN and the subnormal 1e-40 are true.
    for (const auto &c : cases) {
        EXPECT_EQ(repr(qn_unary_op(c.op, flt(c.a))), c.result) << c.a << " op " << c.op;
    }
    EXPECT_EQ(raised([] { qn_unary_op(QN_UNARY_OP_INVERT, flt(1.0f)); }),
              "TypeError: unsupported type for __invert__: 'float'");
}

TEST_F(Floats, IntegralFloatsHashLikeTheEqualInt) {
    const long long values[] = {0, 1, -1, 7, 1 << 23, 1 << 24, 1 << 30, -(1 << 30), 1LL << 31, 3LL << 30,
                                -(3LL << 30), 1LL << 32, 1LL << 40, (1LL << 40) + (1LL << 20), -(1LL << 40),
                                1LL << 62, -(1LL << 62), 0x7FFFFF8000000000LL, 0x5A5A5A0000LL};
    for (long long v : values) {
        // The integer equal to the float the word holds, whose two low
        // mantissa bits are a copy of the two above them.
        qn_obj_t f = flt((float)v);
        // Reading the value back makes both sides hash the same number. 2^40 + 2^20, for one,
        // comes back as 2^40 + 2^20 + 2^18, because the copied bits add to it.
        long long equal = (long long)value(f);
        qn_obj_t hash_int = QN_OBJ_NULL, hash_float = QN_OBJ_NULL;
        std::string err = raised([&] {
            hash_int = qn_obj_hash(qn_obj_new_int_from_ll(equal));
            hash_float = qn_obj_hash(f);
        });
        ASSERT_EQ(err, "") << v;
        EXPECT_EQ(hash_float, hash_int) << equal;
    }
    // Values beyond every machine integer, and inf and NaN, hash without
    // undefined conversions (the sanitizer build checks that).
    EXPECT_EQ(qn_obj_small_int_value(qn_obj_hash(flt(0x1p100f))), 0);
    EXPECT_EQ(qn_obj_small_int_value(qn_obj_hash(flt(-0x1.8p100f))), 0);
    // The infinities have fixed hashes of opposite sign, and a NaN hashes the same each time
    // although it doesn't equal itself.
    EXPECT_EQ(qn_obj_hash(flt(INFINITY)), qn_obj_new_small_int(314159));
    EXPECT_EQ(qn_obj_hash(flt(-INFINITY)), qn_obj_new_small_int(-314159));
    EXPECT_EQ(qn_obj_hash(flt(NAN)), qn_obj_hash(flt(NAN)));
    EXPECT_EQ(qn_obj_hash(flt(-0.0f)), qn_obj_new_small_int(0));
    EXPECT_EQ(qn_obj_hash(flt(3.4028235e38f)), qn_obj_new_small_int(0));
    // Fractional values hash as their truncation.
    EXPECT_EQ(qn_obj_hash(flt(2.5f)), qn_obj_new_small_int(2));
    EXPECT_EQ(qn_obj_hash(flt(-2.5f)), qn_obj_new_small_int(-2));
    // 8388607.5 is the largest single with a fractional part; from 2^23 on they are whole numbers.
    EXPECT_EQ(qn_obj_hash(flt(8388607.5f)), qn_obj_new_small_int(8388607));
}

TEST_F(Floats, Constructor) {
    EXPECT_EQ(make_new(&qn_type_float, {}), flt(0.0f));
    EXPECT_EQ(make_new(&qn_type_float, {qn_obj_new_small_int(-3)}), flt(-3.0f));
    EXPECT_EQ(make_new(&qn_type_float, {qn_const_true}), flt(1.0f));
    EXPECT_EQ(make_new(&qn_type_float, {flt(0.1f)}), flt(0.1f));
    EXPECT_EQ(make_new(&qn_type_float, {qn_obj_new_bytes((const uint8_t *)" 2.5 ", 5)}), flt(2.5f));
    EXPECT_EQ(raised([] { make_new(&qn_type_float, {qn_const_none}); }),
              "TypeError: can't convert NoneType to float");
    EXPECT_EQ(raised([] { make_new(&qn_type_float, {text_obj("1e")}); }), "ValueError: invalid syntax for number");
    // "TypeError:" has 10 characters, so the wording after it is left open.
    EXPECT_EQ(raised([] { make_new(&qn_type_float, {text_obj("1"), text_obj("2")}); }).substr(0, 10), "TypeError:");
}

class Complex : public VmTest {};

qn_obj_t cplx(float re, float im) {
    return cplx_word(re, im);
}

TEST_F(Complex, Repr) {
    const struct {
        float re, im;
        const char *text;
    } cases[] = {
        {0.0f, 1.0f, "1j"}, {1.0f, 2.0f, "(1+2j)"}, {0.0f, 0.0f, "0j"}, {0.0f, -1.5f, "-1.5j"},
        {-0.0f, 1.0f, "(-0+1j)"}, {1.0f, -0.0f, "(1-0j)"}, {-0.0f, -0.0f, "(-0-0j)"},
        {1e20f, 1e-20f, "(1e+20+1e-20j)"}, {NAN, INFINITY, "(nan+infj)"}, {0.1f, -0.3f, "(0.1-0.3j)"},
        {2.5f, NAN, "(2.5+nanj)"}, {0.0f, -INFINITY, "-infj"},
    };
    // A real part of +0 is left out along with the brackets, but -0 is shown: "1j" against
    // "(-0+1j)". Whole parts print without the ".0" that a float's repr has.
    for (const auto &c : cases) {
        EXPECT_EQ(repr(cplx(c.re, c.im)), c.text);
        EXPECT_EQ(print_to_string(cplx(c.re, c.im), PRINT_STR), c.text);
    }
}

TEST_F(Complex, Constructor) {
    const struct {
        const char *text, *result;
    } parsed[] = {
        {"1+2j", "(1+2j)"}, {" 3 ", "(3+0j)"}, {"j", "1j"}, {"-j", "-1j"}, {"+J", "1j"}, {"2.5J", "2.5j"},
        {"(1-2j)", "(1-2j)"}, {" ( 1-2j ) ", "(1-2j)"}, {"inf+nanj", "(inf+nanj)"}, {"1e3-1e-3j", "(1000-0.001j)"},
        {"-1.5-j", "(-1.5-1j)"}, {"1_0+2_0j", "(10+20j)"},
        {"1+2", "ValueError: invalid syntax for number"}, {"1j+2", "ValueError: invalid syntax for number"},
        {"j2", "ValueError: invalid syntax for number"}, {"", "ValueError: invalid syntax for number"},
        {"()", "ValueError: invalid syntax for number"}, {"1 + 2j", "ValueError: invalid syntax for number"},
        {"1+2jj", "ValueError: invalid syntax for number"}, {"(1+2j", "ValueError: invalid syntax for number"},
        {"1++2j", "ValueError: invalid syntax for number"},
    };
    // With two parts the real one comes first and the second needs a j, so "1j+2" and "1+2" fail,
    // while "3" alone is taken as real. A bare j counts as 1j. Spaces may surround the number or
    // the brackets but not the inner sign.
    for (const auto &c : parsed) {
        std::string got;
        std::string err = raised([&] { got = repr(make_new(&qn_type_complex, {text_obj(c.text)})); });
        EXPECT_EQ(err.empty() ? got : err, c.result) << '"' << c.text << '"';
    }
    const struct {
        // These arguments are stored as values, unlike the operands in Arithmetic, and each list's
        // array lives as long as the table it initialises. Passing args on does not copy the
        // elements.
        std::initializer_list<qn_obj_t> args;
        const char *result;
    } built[] = {
        {{}, "0j"},
        {{qn_obj_new_small_int(2)}, "(2+0j)"},
        {{flt(1.5f)}, "(1.5+0j)"},
        {{qn_obj_new_small_int(1), qn_obj_new_small_int(2)}, "(1+2j)"},
        {{qn_obj_new_small_int(1), flt(-0.5f)}, "(1-0.5j)"},
        {{qn_const_none}, "TypeError: can't convert NoneType to complex"},
        {{qn_obj_new_small_int(1), qn_const_none}, "TypeError: can't convert NoneType to complex"},
    };
    for (const auto &c : built) {
        std::string got;
        std::string err = raised([&] { got = repr(make_new(&qn_type_complex, c.args)); });
        EXPECT_EQ(err.empty() ? got : err, c.result);
    }
    // Either part may itself be complex: re + im * 1j.
    EXPECT_EQ(repr(make_new(&qn_type_complex, {cplx(0.0f, 1.0f), cplx(0.0f, 1.0f)})), "(-1+1j)");
    // The comparison is between object words, so a lone complex argument must come back as the
    // same object and not as an equal copy.
    qn_obj_t z = cplx(1.0f, 2.0f);
    EXPECT_EQ(make_new(&qn_type_complex, {z}), z);
    EXPECT_EQ(raised([] { make_new(&qn_type_complex, {text_obj("1"), qn_obj_new_small_int(2)}); }),
              "TypeError: complex() can't take second arg if first is a string");
    EXPECT_EQ(raised([] { make_new(&qn_type_complex, {qn_obj_new_small_int(1), text_obj("2")}); }),
              "TypeError: complex() second arg can't be a string");
}

TEST_F(Complex, Arithmetic) {
    const struct {
        qn_binary_op_t op;
        // As with the powers above, operands are built when their row runs. Rows can be checked by
        // hand: (1+2j) / (3-1j) is (1+2j)(3+1j) / 10, that is (1+7j) / 10 = 0.1+0.7j.
        qn_obj_t (*lhs)();
        qn_obj_t (*rhs)();
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_ADD, [] { return cplx(1, 2); }, [] { return cplx(3, -1); }, "(4+1j)"},
        {QN_BINARY_OP_SUBTRACT, [] { return cplx(1, 2); }, [] { return cplx(3, -1); }, "(-2+3j)"},
        {QN_BINARY_OP_MULTIPLY, [] { return cplx(1, 2); }, [] { return cplx(3, -1); }, "(5+5j)"},
        {QN_BINARY_OP_INPLACE_MULTIPLY, [] { return cplx(0, 1); }, [] { return cplx(0, 1); }, "(-1+0j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, [] { return cplx(1, 2); }, [] { return cplx(3, -1); }, "(0.1+0.7j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, [] { return cplx(1, 2); }, [] { return flt(2); }, "(0.5+1j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, [] { return cplx(1, 2); }, [] { return cplx(0, 2); }, "(1-0.5j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, [] { return cplx(1, 2); }, [] { return qn_obj_new_small_int(0); },
         "ZeroDivisionError: complex divide by zero"},
        {QN_BINARY_OP_TRUE_DIVIDE, [] { return flt(1); }, [] { return cplx(0, 0); },
         "ZeroDivisionError: complex divide by zero"},
        {QN_BINARY_OP_FLOOR_DIVIDE, [] { return cplx(1, 2); }, [] { return qn_obj_new_small_int(1); },
         "TypeError: can't truncate-divide a complex number"},
        {QN_BINARY_OP_FLOOR_DIVIDE, [] { return flt(1); }, [] { return cplx(1, 2); },
         "TypeError: can't truncate-divide a complex number"},
        {QN_BINARY_OP_POWER, [] { return cplx(0, 0); }, [] { return cplx(0, 1); },
         "ZeroDivisionError: 0.0 to a complex power"},
        {QN_BINARY_OP_POWER, [] { return cplx(0, 0); }, [] { return flt(-1); },
         "ZeroDivisionError: 0.0 to a complex power"},
        {QN_BINARY_OP_POWER, [] { return cplx(0, 0); }, [] { return qn_obj_new_small_int(0); }, "(1+0j)"},
        {QN_BINARY_OP_POWER, [] { return cplx(0, 0); }, [] { return qn_obj_new_small_int(2); }, "0j"},
        {QN_BINARY_OP_POWER, [] { return cplx(3, 4); }, [] { return qn_obj_new_small_int(0); }, "(1+0j)"},
        // Mixed operands: a small int or float on the left reaches the
        // complex operators directly or through the reflected form.
        {QN_BINARY_OP_ADD, [] { return qn_obj_new_small_int(2); }, [] { return cplx(0, 1); }, "(2+1j)"},
        {QN_BINARY_OP_SUBTRACT, [] { return qn_obj_new_small_int(1); }, [] { return cplx(0, 1); }, "(1-1j)"},
        {QN_BINARY_OP_SUBTRACT, [] { return flt(1.5f); }, [] { return cplx(0, 1); }, "(1.5-1j)"},
        {QN_BINARY_OP_SUBTRACT, [] { return cplx(0, 1); }, [] { return flt(1.5f); }, "(-1.5+1j)"},
        {QN_BINARY_OP_REVERSE_SUBTRACT, [] { return cplx(0, 1); }, [] { return flt(1.5f); }, "(1.5-1j)"},
        {QN_BINARY_OP_EQUAL, [] { return cplx(1, 0); }, [] { return qn_obj_new_small_int(1); }, "True"},
        {QN_BINARY_OP_EQUAL, [] { return cplx(1, 2); }, [] { return cplx(1, 2); }, "True"},
        {QN_BINARY_OP_EQUAL, [] { return cplx(1, 2); }, [] { return cplx(1, -2); }, "False"},
        {QN_BINARY_OP_NOT_EQUAL, [] { return flt(1); }, [] { return cplx(1, 2); }, "True"},
        {QN_BINARY_OP_EQUAL, [] { return cplx(NAN, 0); }, [] { return cplx(NAN, 0); }, "False"},
        {QN_BINARY_OP_LESS, [] { return cplx(1, 2); }, [] { return cplx(1, 3); },
         "TypeError: unsupported types for __lt__: 'complex', 'complex'"},
        {QN_BINARY_OP_MODULO, [] { return cplx(1, 2); }, [] { return qn_obj_new_small_int(2); },
         "TypeError: unsupported types for __mod__: 'complex', 'int'"},
        {QN_BINARY_OP_ADD, [] { return cplx(1, 2); }, [] { return text_obj("x"); },
         "TypeError: unsupported types for __add__: 'complex', 'str'"},
    };
    // Zero as a base is split by exponent: 0 gives 1, a positive number gives 0, and a negative or
    // complex one raises.
    for (const auto &c : cases) {
        std::string got;
        std::string err = raised([&] { got = repr(qn_binary_op(c.op, c.lhs(), c.rhs())); });
        EXPECT_EQ(err.empty() ? got : err, c.result) << c.result;
    }
}

TEST_F(Complex, UnaryAttributesAndHash) {
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_NEGATIVE, cplx(1, -2))), "(-1+2j)");
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_POSITIVE, cplx(1, -2))), "(1-2j)");
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_ABS, cplx(3, 4))), "5.0");
    // Squaring these parts gives more than 1e60, past the largest single of 3.4e38, so a plain
    // root of the sum of squares in single precision would give infinity.
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_ABS, cplx(3e30f, 4e30f))), "5e+30");
    EXPECT_FALSE(qn_obj_is_true(cplx(0, 0)));
    EXPECT_FALSE(qn_obj_is_true(cplx(-0.0f, 0)));
    // 1e-30 squared would underflow to zero in a single, so truth has to be decided on the parts
    // themselves and not on a squared modulus.
    EXPECT_TRUE(qn_obj_is_true(cplx(0, 1e-30f)));
    EXPECT_EQ(qn_load_attr(cplx(1.5f, -2), QN_QSTR_real), flt(1.5f));
    EXPECT_EQ(qn_load_attr(cplx(1.5f, -2), QN_QSTR_imag), flt(-2.0f));
    EXPECT_EQ(raised([] { qn_load_attr(cplx(1, 2), QN_QSTR_append); }),
              "AttributeError: 'complex' object has no attribute 'append'");
    EXPECT_EQ(raised([] { qn_store_attr(cplx(1, 2), QN_QSTR_real, flt(1)); }),
              "AttributeError: can't set attribute 'real'");
    // A complex equal to a number hashes like it.
    EXPECT_EQ(qn_obj_hash(cplx(2, 0)), qn_obj_hash(qn_obj_new_small_int(2)));
    EXPECT_EQ(qn_obj_hash(cplx(2.5f, 0)), qn_obj_hash(flt(2.5f)));
    // The hashes of the parts are combined by exclusive or, 3 ^ 5 = 6. A zero imaginary part
    // leaves the real hash as it is, which is what the two checks above rely on.
    EXPECT_EQ(qn_obj_hash(cplx(3, 5)), qn_obj_new_small_int(3 ^ 5));
    EXPECT_EQ(qn_obj_hash(cplx(INFINITY, NAN)), qn_obj_new_small_int(314159));
    float re, im;
    // A float is accepted as a complex with imaginary part 0. The other way round, at the end, a
    // complex is refused as a float even when its imaginary part is 0.
    EXPECT_TRUE(qn_obj_get_complex_maybe(flt(1.5f), &re, &im));
    EXPECT_EQ(re, 1.5f);
    EXPECT_EQ(im, 0.0f);
    EXPECT_FALSE(qn_obj_get_complex_maybe(qn_const_none, &re, &im));
    float f;
    EXPECT_FALSE(qn_obj_get_float_maybe(cplx(1, 0), &f));
}

// The string operators put floats through the same printer.
TEST_F(Floats, PercentAndFormatOperators) {
    const struct {
        const char *tmpl;
        float value;
        const char *text;
    } cases[] = {
        {"%5.2f", 3.14159f, " 3.14"}, {"%e", 0.0f, "0.000000e+00"}, {"%g", 1e-5f, "1e-05"}, {"%.3f", 1.5f, "1.500"},
        {"%+.1e", 12345.0f, "+1.2e+04"}, {"%08.2f", -2.5f, "-0002.50"}, {"%-7.1f|", 2.25f, "2.2    |"},
        {"%s", 0.1f, "0.1"}, {"%r", 1e16f, "1e+16"}, {"%G", 1e-10f, "1E-10"},
    };
    for (const auto &c : cases) {
        qn_obj_t tmpl = text_obj(c.tmpl);
        std::string got;
        std::string err = raised([&] {
            got = print_to_string(qn_binary_op(QN_BINARY_OP_MODULO, tmpl, flt(c.value)), PRINT_STR);
        });
        EXPECT_EQ(err.empty() ? got : err, c.text) << c.tmpl;
    }
    const struct {
        const char *tmpl;
        float value;
        const char *text;
    } formats[] = {
        {"{}", 1.0f, "1.0"}, {"{:g}", 1.0f, "1"}, {"{:.1%}", 0.25f, "25.0%"}, {"{:+08.3f}", -1.5f, "-001.500"},
        {"{:10.3e}", 1234.5f, " 1.234e+03"}, {"{:n}", 1.5f, "1.5"}, {"{!r}", -0.0f, "-0.0"},
        {"{:^9.2f}", 1.0f, "  1.00   "},
    };
    // Here % does scale the value: 0.25 becomes 25.0%, so the string formatting does the
    // multiplication and not the printer, whose percent flag only adds the character. An empty
    // spec prints like str, giving "1.0", whereas g gives "1".
    for (const auto &c : formats) {
        qn_obj_t tmpl = text_obj(c.tmpl);
        std::string got;
        std::string err = raised([&] {
            qn_obj_t method = qn_load_attr(tmpl, QN_QSTR_format);
            got = print_to_string(qn_call_function_1(method, flt(c.value)), PRINT_STR);
        });
        EXPECT_EQ(err.empty() ? got : err, c.text) << c.tmpl;
    }
}

}  // namespace
