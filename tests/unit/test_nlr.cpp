// Non-local exits and unwind callbacks.
#include <vector>

#include "tests/unit/vm_fixture.h"

namespace {

// Checks that a raise lands in the newest handler and undoes what the abandoned frames had set up:
// the handler chain, the registered callbacks and the frame stack. nlr_push returns 0 when the
// handler is installed, and control arrives in the other branch with the raised word in ret_val.
// Callbacks append their ids to the shared vector unwound, which a test clears before use.
class Nlr : public VmTest {};

std::vector<int> unwound;

// The node has to stay the first member, because record_unwind casts the node's address back to
// the whole struct.
struct counting_node_t {
    nlr_jump_callback_node_t node;
    int id;
};

void record_unwind(nlr_jump_callback_node_t *node) {
    unwound.push_back(reinterpret_cast<counting_node_t *>(node)->id);
}

// Registers one callback per level, then raises from the innermost.
__attribute__((noinline)) void raise_through_callbacks(int depth, qn_obj_t value) {
    if (depth < 0) {
        return;
    }
    // Lives in this call's stack frame, so it must be off the callback chain before the frame is
    // gone.
    counting_node_t node;
    node.id = depth;
    nlr_push_jump_callback(&node.node, record_unwind);
    if (depth > 0) {
        raise_through_callbacks(depth - 1, value);
    } else {
        nlr_raise(value);
    }
    nlr_pop_jump_callback(true);
}

TEST_F(Nlr, NestedHandlersAndRegisterRestore) {
    // Volatile keeps the value in memory, so the increment made after the outer nlr_push is not
    // lost when the jump restores registers.
    volatile int survived = 7;
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            nlr_raise(qn_obj_new_small_int(1));
        } else {
            EXPECT_EQ(inner.ret_val, qn_obj_new_small_int(1));
            // The inner handler is already off the chain here, so the raise of 2 below goes to the
            // outer one.
            EXPECT_EQ(QN_STATE_THREAD(nlr_top), &outer);
            survived = survived + 1;
        }
        nlr_raise(qn_obj_new_small_int(2));
    } else {
        EXPECT_EQ(outer.ret_val, qn_obj_new_small_int(2));
    }
    EXPECT_EQ(survived, 8);
    EXPECT_EQ(QN_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(Nlr, NormalExitPopsTheHandler) {
    nlr_buf_t nlr;
    ASSERT_EQ(nlr_push(&nlr), 0u);
    EXPECT_EQ(QN_STATE_THREAD(nlr_top), &nlr);
    nlr_pop();
    EXPECT_EQ(QN_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(Nlr, CallbacksBelowTheHandlerRunInnermostFirst) {
    unwound.clear();
    // A callback registered outside the handler must survive the raise.
    counting_node_t outside;
    outside.id = 100;
    nlr_push_jump_callback(&outside.node, record_unwind);
    qn_obj_t raised = catch_raise([] { raise_through_callbacks(3, qn_obj_new_small_int(9)); });
    EXPECT_EQ(raised, qn_obj_new_small_int(9));
    // Depth 3 registers first and depth 0 last, so unwinding records 0, 1, 2, 3.
    EXPECT_EQ(unwound, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(QN_STATE_THREAD(nlr_jump_callback_top), &outside.node);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(unwound.back(), 100);
    EXPECT_EQ(QN_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(Nlr, JumpRestoresTheFrameStack) {
    alignas(8) static uint8_t frames[256];
    qn_pystack_init(frames, frames + sizeof(frames));
    // Moves the mark off the start of the buffer, so restoring it can be told apart from resetting
    // the stack.
    void *before = qn_pystack_alloc(16);
    uint8_t *mark = QN_STATE_THREAD(pystack_cur);
    qn_obj_t raised = catch_raise([] {
        qn_pystack_alloc(64);
        nlr_raise(qn_const_none);
    });
    EXPECT_EQ(raised, qn_const_none);
    EXPECT_EQ(QN_STATE_THREAD(pystack_cur), mark);
    qn_pystack_free(before);
    // 1000 bytes cannot fit in the 256-byte buffer.
    raised = catch_raise([] { qn_pystack_alloc(1000); });
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "pystack exhausted");
}

TEST(NlrDeath, JumpWithoutHandlerResetsTheBoard) {
    // The statement runs in a child process, since it ends the process with exit code 3.
    EXPECT_EXIT({
        QN_STATE_THREAD(nlr_top) = nullptr;
        nlr_jump(qn_const_none);
    }, testing::ExitedWithCode(3), "");
}

}  // namespace
