// str and bytes methods, str.format and the % operator against tables of
// results computed by CPython (with the firmware's deliberate differences
// applied by the generator).
#include "tests/unit/str_fixture.h"

namespace {

#include "testdata/str_cases.inc"

// Replays tables of recorded cases and compares the text of each outcome with the recorded one.
// The three tests differ only in the lambda they hand to run_table: it decodes one case into the
// roots_ slots, describes it, makes the call and returns the outcome. run_table supplies the rest,
// namely the sampling, the comparison, the limit on reports and the collections in between.
class StrTables : public VmTest {};

// N is deduced from the array reference, so a table's length is never passed by hand and a plain
// pointer does not compile.
template <typename Case, size_t N, typename Run>
void run_table(const Case (&cases)[N], Run run, const char *what) {
    // A stride above 1 samples the table. It must be at least 1, or the loop below would not
    // advance.
    size_t stride = table_stride();
    size_t failures = 0, ran = 0;
    for (size_t i = 0; i < N; i += stride) {
        ++ran;
        std::string got, description;
        got = run(cases[i], description);
        std::string want = bytes_text(cases[i].expect);
        if (got != want) {
            // Failures past the fortieth are still counted but not printed, so the total at the
            // end stays right.
            if (++failures <= 40) {
                ADD_FAILURE() << what << " case " << i << ": " << description << "\n  got:  " << got
                              << "\n  want: " << want;
            }
        }
        // Each case leaves garbage only; collect now and then so that the
        // tables also run through many collections.
        if (i % 512 == 0) {
            gc_collect();
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << ran << " " << what << " cases";
}

TEST_F(StrTables, MethodCalls) {
    run_table(kStrMethodCases, [&](const StrMethodCase &c, std::string &description) {
        return outcome_of([&] {
            const char *p = c.recv.data;
            roots_[0] = decode_value(p);
            p = c.args.data;
            roots_[1] = decode_value(p);
            // Set before the call, so that a case that raises can still be described.
            description = repr_of(roots_[0]) + "." + c.method + repr_of(roots_[1]);
            return call_method(roots_[0], c.method, roots_[1], QN_OBJ_NULL);
        });
    }, "method");
}

TEST_F(StrTables, FormatMethod) {
    run_table(kFormatCases, [&](const FormatCase &c, std::string &description) {
        return outcome_of([&] {
            const char *p = c.templ.data;
            roots_[0] = decode_value(p);
            p = c.args.data;
            roots_[1] = decode_value(p);
            p = c.kwargs.data;
            roots_[2] = decode_value(p);
            description = repr_of(roots_[0]) + ".format" + repr_of(roots_[1]);
            return call_method(roots_[0], "format", roots_[1], roots_[2]);
        });
    }, "format");
}

TEST_F(StrTables, ModuloOperator) {
    run_table(kModuloCases, [&](const ModuloCase &c, std::string &description) {
        return outcome_of([&] {
            const char *p = c.templ.data;
            roots_[0] = decode_value(p);
            p = c.rhs.data;
            roots_[1] = decode_value(p);
            // The right operand stays one object, tuple or not; the operator itself decides
            // whether to spread it.
            description = repr_of(roots_[0]) + " % " + repr_of(roots_[1]);
            return qn_binary_op(QN_BINARY_OP_MODULO, roots_[0], roots_[1]);
        });
    }, "modulo");
}

}  // namespace
