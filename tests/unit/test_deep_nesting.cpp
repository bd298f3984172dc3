// Hashing and comparing nested containers stays within the machine-stack
// limit: nesting beyond it raises the recursion error.
#include "tests/unit/vm_fixture.h"

#include "py/objcontainer.h"

namespace {

class DeepNestingTest : public VmTest {
protected:
    void TearDown() override {
        qn_stack_set_limit(SIZE_MAX);
        VmTest::TearDown();
    }

    // A chain of one-item tuples (or lists) depth levels deep.
    static qn_obj_t nest(bool lists, size_t depth) {
        qn_obj_t x = lists ? qn_obj_new_list(0, nullptr) : qn_const_empty_tuple;
        for (size_t i = 0; i < depth; ++i) {
            x = lists ? qn_obj_new_list(1, &x) : qn_obj_new_tuple(1, &x);
        }
        return x;
    }
};

TEST_F(DeepNestingTest, DeepTupleHashAndDeepListEqualityRaise) {
    qn_stack_set_limit(qn_stack_usage() + 32 * 1024);
    roots_[0] = nest(false, 3000);
    roots_[1] = nest(true, 3000);
    roots_[2] = nest(true, 3000);
    qn_obj_t exc = catch_raise([&] { qn_obj_hash(roots_[0]); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "RuntimeError: maximum recursion depth exceeded");
    exc = catch_raise([&] { qn_obj_equal(roots_[1], roots_[2]); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "RuntimeError: maximum recursion depth exceeded");
    // Shallow nesting hashes and compares as before.
    roots_[3] = nest(false, 3);
    roots_[4] = nest(false, 3);
    EXPECT_EQ(qn_obj_hash(roots_[3]), qn_obj_hash(roots_[4]));
    EXPECT_TRUE(qn_obj_equal(roots_[3], roots_[4]));
}

}  // namespace
