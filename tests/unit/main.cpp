// The unit tests' entry.  It records the top of the machine stack first, so
// that the collector's conservative scan covers every test's frames.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "py/state.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/shared/serial.h"

int main(int argc, char **argv) {
    qn_stack_ctrl_init();
    // The console, as a program run from the host has it.
    usb_cdc_start(false);
    serial_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
