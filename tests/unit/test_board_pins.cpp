// The board's bus singletons and the port allocator's one-thread rule.
#include <gtest/gtest.h>

#include <zephyr/kernel.h>

#include "ports/zephyr/common-hal/microcontroller/pins.h"
#include "ports/zephyr/supervisor/port.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"
#include "sim/zephyr/sim_device.h"
#include "sim/zephyr/sim_log.h"
#include "tests/unit/vm_fixture.h"

namespace {

int makes;

// A bus maker as the bus modules write them: the object is made with the
// port allocator, so that it outlives the interpreter.
qn_obj_t make_line(void) {
    makes++;
    return (qn_obj_t)digitalinout_protocol_from_pin((qn_obj_t)&pin_PGPIO9_03, QN_QSTR_pin, false, true);
}

struct BoardBus : VmTest {};

TEST_F(BoardBus, SameValidObjectInTheNextRun) {
    makes = 0;
    board_bus_t bus = {make_line, QN_OBJ_NULL};
    qn_obj_t first = board_bus_get(&bus);
    EXPECT_EQ(board_bus_get(&bus), first);
    EXPECT_FALSE(gc_ptr_on_heap((void *)first));
    common_hal_digitalio_digitalinout_switch_to_output((digitalio_digitalinout_obj_t *)first, true,
                                                       DRIVE_MODE_PUSH_PULL);
    // The interpreter ends and a new one starts on a heap filled afresh.
    TearDown();
    SetUp();
    for (int i = 0; i < 100; i++) {
        qn_obj_new_list(8, nullptr);
    }
    gc_collect();
    qn_obj_t again = board_bus_get(&bus);
    EXPECT_EQ(again, first);
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(print_to_string(qn_load_attr(again, QN_QSTR_direction), PRINT_STR), "digitalio.Direction.OUTPUT");
    EXPECT_EQ(qn_load_attr(again, QN_QSTR_value), qn_const_true);
    common_hal_digitalio_digitalinout_deinit((digitalio_digitalinout_obj_t *)again);
    port_free((void *)again);
}

// A bus maker that cannot make its bus.
qn_obj_t make_nothing(void) {
    qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("%q not available"), QN_QSTR_I2SOUT);
}

// A failed maker leaves nothing behind, so the next call tries again.
TEST_F(BoardBus, FailedMakeIsNotRemembered) {
    board_bus_t bus = {make_nothing, QN_OBJ_NULL};
    for (int i = 0; i < 2; i++) {
        qn_obj_t raised = catch_raise([&] { board_bus_get(&bus); });
        ASSERT_NE(raised, QN_OBJ_NULL);
        EXPECT_TRUE(qn_obj_exception_match(raised, &qn_type_NotImplementedError));
        EXPECT_EQ(bus.object, QN_OBJ_NULL);
    }
}

// A controller that is not ready: DigitalInOut exists and says why in the
// log; IncrementalEncoder refuses with ENODEV and leaves no callback.
struct NotReadyController : VmTest {
    void SetUp() override {
        VmTest::SetUp();
        sim_device_set_ready(pin_PGPIO9_04.port, false);
    }
    void TearDown() override {
        sim_device_set_ready(pin_PGPIO9_04.port, true);
        VmTest::TearDown();
    }
};

TEST_F(NotReadyController, DigitalInOutLogsAndExists) {
    sim_log_capture_begin();
    qn_obj_t args[1] = {(qn_obj_t)&pin_PGPIO9_04};
    qn_obj_t obj = qn_call_function_n_kw((qn_obj_t)&digitalio_digitalinout_type, 1, 0, args);
    EXPECT_EQ(sim_log_capture_end(), "Port device not ready\n");
    EXPECT_TRUE(qn_obj_is_type(obj, &digitalio_digitalinout_type));
}

TEST_F(NotReadyController, EncoderRaisesNoSuchDevice) {
    qn_obj_t args[2] = {(qn_obj_t)&pin_PGPIO9_04, (qn_obj_t)&pin_PGPIO9_05};
    qn_obj_t raised = catch_raise([&] {
        qn_call_function_n_kw((qn_obj_t)&rotaryio_incrementalencoder_type, 2, 0, args);
    });
    ASSERT_TRUE(qn_obj_exception_match(raised, &qn_type_OSError));
    EXPECT_EQ(qn_obj_get_int(qn_obj_exception_get_value(raised)), 19);
}

#if QUARN_DEBUG
void allocate_on_another_thread(void *, void *, void *) { port_free(port_malloc(16, false)); }

TEST(PortHeapDeathTest, OnlyTheMainThreadUsesThePortAllocator) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            port_heap_init();
            static struct k_thread thread;
            k_thread_create(&thread, nullptr, 0, allocate_on_another_thread, nullptr, nullptr, nullptr, 5, 0,
                            K_NO_WAIT);
            k_thread_join(&thread, K_FOREVER);
        },
        "allocator_thread");
    // Nor may an interrupt.
    EXPECT_DEATH(
        {
            port_heap_init();
            static struct k_timer timer;
            k_timer_init(&timer, [](struct k_timer *) { port_free(port_malloc(16, false)); }, nullptr);
            k_timer_start(&timer, K_TICKS(1), K_NO_WAIT);
            k_msleep(1000);
        },
        "allocator_thread");
}
#endif

}  // namespace
