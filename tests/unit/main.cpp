// The unit tests' entry.  It records the top of the machine stack first, so
// that the collector's conservative scan covers every test's frames.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "py/state.h"

int main(int argc, char **argv) {
    qn_stack_ctrl_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
