// Every message the build compressed expands to its source text.
#include <cstring>
#include <string>

#include "tests/unit/vm_fixture.h"

namespace {

// Checks compressed messages both directly, by expanding each table entry, and through the two
// print functions, once as the format and once as an argument.
class Compressed : public VmTest {};

TEST_F(Compressed, EveryMessageExpandsToItsText) {
    ASSERT_GT(qn_compressed_check_count, 10u);
    for (size_t i = 0; i < qn_compressed_check_count; ++i) {
        const qn_compressed_check_t &c = qn_compressed_check[i];
        char buf[256];
        // The length includes the terminating NUL. Being an ASSERT, it ends the test before
        // decompress writes to buf when the length is wrong.
        ASSERT_EQ(decompress_length(c.msg), strlen(c.text) + 1);
        EXPECT_STREQ(decompress(c.msg, buf), c.text);
    }
}

TEST_F(Compressed, FormattedMessages) {
    StringPrinter p;
    qn_cprintf(&p.print, QN_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)QN_QSTR_list, "str");
    EXPECT_EQ(p.text, "list indices must be integers, not str");
    StringPrinter q;
    qn_printf(&q.print, "[%S]", QN_ERROR_TEXT("division by zero"));
    EXPECT_EQ(q.text, "[division by zero]");
}

}  // namespace
