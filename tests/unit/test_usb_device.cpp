// The USB device as usb_init builds it on the stand-in stack: the log, the
// calls and what a host enumerates for each console/data combination; the
// cable; failures; and the CDC-ACM ports' interrupt-driven UART interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "ports/zephyr/supervisor/port.h"
#include "ports/zephyr/supervisor/usb.h"
#include "sim/board/board_state.h"
#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_log.h"
#include "sim/zephyr/sim_usb.h"

// Runs the real usb_init against a simulated USB stack and checks it from outside: the log text,
// the ordered list of stack calls, and the descriptors a host would read. The port selection has
// to be set before usb_init, and attaching happens later in the stack's own context, so tests poll
// for it with a time limit. The last test drives one CDC-ACM port through pipes that play the
// host. Ports and simulator are global state, which the fixture clears around each test and the
// table loops clear between rows.
DEVICE_DT_DECLARE(cdc_acm_uart0);
DEVICE_DT_DECLARE(cdc_acm_uart1);

namespace {

struct UsbDevice : ::testing::Test {
    void SetUp() override {
        sim_clock_set_mode(SIM_CLOCK_REAL);
        sim_usb_reset();
    }
    // The receive buffers are freed before the port structs are zeroed, since zeroing first would
    // lose the only pointers to them.
    void TearDown() override {
        port_free(usb_cdc_console_port.rx_buffer);
        port_free(usb_cdc_data_port.rx_buffer);
        usb_cdc_console_port = {};
        usb_cdc_data_port = {};
        usb_set_defaults();
        sim_usb_reset();
    }
    // Returns what was logged while usb_init ran. Whatever the stack logs from its own context
    // after that is not in the result.
    std::string init(bool console, bool data) {
        usb_cdc_ports = {console, data};
        sim_log_capture_begin();
        usb_init();
        return sim_log_capture_end();
    }
    // The stack reports the cable from its own context.
    bool wait_attached(bool want) {
        // Polls once a millisecond, for about two seconds at most, and stops early when the state
        // matches.
        for (int i = 0; i < 2000 && sim_usb_attached() != want; i++) {
            k_msleep(1);
        }
        // The state is read again, so a change during the last sleep still counts.
        return sim_usb_attached() == want;
    }
    // The calls made so far end with these.
    bool wait_calls(const std::string &tail) {
        for (int i = 0; i < 2000; i++) {
            std::string calls = sim_usb_calls();
            // The size test comes first because the subtraction is unsigned and would wrap when
            // fewer calls have been made than the tail describes. Only the end is compared, so one
            // more call after the tail makes the match fail.
            if (calls.size() >= tail.size() && calls.compare(calls.size() - tail.size(), tail.size(), tail) == 0) {
                return true;
            }
            k_msleep(1);
        }
        return false;
    }
};

// The part of the log that is the same for every combination. The High-Speed serial line appears
// once however many ports are on, even none, unlike its Full-Speed counterpart.
const char LOG_HEAD[] =
    "Initializing USB\n"
    "Adding language descriptor\n"
    "Adding High-Speed configuration\n"
    "Registering High-Speed cdc_acm class\n"
    "Registered MSC class for high speed\n"
    "Adding Full-Speed configuration\n";
const char LOG_TAIL[] =
    "Setting self powered\n"
    "Registering callback\n"
    "usbd_init\n"
    "USB initialized\n";
// Logged once for each enabled port, between the head and the tail.
const char FS_SERIAL[] = "Registering Full-Speed cdc_acm class\n";

const char VIEW_HEAD[] =
    "device usb 2.00 class ef/02/01 ep0 64 vendor 1209 product 000c release 0404\n"
    "string 0 language 0409\n"
    "string 1 \"NXP Semiconductors\"\n"
    "string 2 \"MIMXRT1170-EVK\"\n";
const char CONSOLE_PAIR[] =
    "  interface 0 cdc_acm_0 communication \"Korvane Console\"\n"
    "  interface 1 cdc_acm_0 data\n";

struct combination_t {
    bool console;
    bool data;
    // How many times FS_SERIAL is expected, which equals the number of enabled ports.
    int fs_serial_lines;
    // Interfaces of each configuration.
    const char *interfaces;
};

// Interface numbers are handed out in order of registration, but class instance names belong to
// the port: data on its own is still cdc_acm_1 and starts at interface 0. Mass storage is present
// in every row and comes last.
const combination_t COMBINATIONS[] = {
    {true, false, 1,
     "  interface 0 cdc_acm_0 communication \"Korvane Console\"\n"
     "  interface 1 cdc_acm_0 data\n"
     "  interface 2 msc_0 mass-storage\n"},
    {false, true, 1,
     "  interface 0 cdc_acm_1 communication \"Korvane Data\"\n"
     "  interface 1 cdc_acm_1 data\n"
     "  interface 2 msc_0 mass-storage\n"},
    {true, true, 2,
     "  interface 0 cdc_acm_0 communication \"Korvane Console\"\n"
     "  interface 1 cdc_acm_0 data\n"
     "  interface 2 cdc_acm_1 communication \"Korvane Data\"\n"
     "  interface 3 cdc_acm_1 data\n"
     "  interface 4 msc_0 mass-storage\n"},
    {false, false, 0, "  interface 0 msc_0 mass-storage\n"},
};

TEST_F(UsbDevice, LogCallsAndDescriptorsOfEachCombination) {
    for (const combination_t &c : COMBINATIONS) {
        SCOPED_TRACE(std::string("console ") + (c.console ? "on" : "off") + ", data " + (c.data ? "on" : "off"));
        std::string log = init(c.console, c.data);
        std::string want_log = LOG_HEAD;
        for (int i = 0; i < c.fs_serial_lines; i++) {
            want_log += FS_SERIAL;
        }
        EXPECT_EQ(log, want_log + LOG_TAIL);

        // Expected class registrations, one text per speed, in the order console, data, mass
        // storage. Both speeds must register the same set.
        std::string classes[2];
        const char *speeds[2] = {"hs", "fs"};
        for (int s = 0; s < 2; s++) {
            if (c.console) {
                classes[s] += std::string("usbd_register_class ") + speeds[s] + " cdc_acm_0 1\n";
            }
            if (c.data) {
                classes[s] += std::string("usbd_register_class ") + speeds[s] + " cdc_acm_1 1\n";
            }
            classes[s] += std::string("usbd_register_class ") + speeds[s] + " msc_0 1\n";
        }
        // VBUS is present: the callback enables the device and a host sees it.
        ASSERT_TRUE(wait_attached(true));
        // Compared only after the wait above, because usbd_enable comes from the message callback
        // and might otherwise be missing from the list.
        EXPECT_EQ(sim_usb_calls(),
                  "usbd_add_descriptor language 0409\n"
                  "usbd_add_descriptor manufacturer \"NXP Semiconductors\"\n"
                  "usbd_add_descriptor product \"MIMXRT1170-EVK\"\n"
                  "usbd_add_configuration hs 1 attributes 80 power 100\n" +
                      classes[0] +
                      "usbd_device_set_code_triple hs ef/02/01\n"
                      "usbd_add_configuration fs 1 attributes 80 power 100\n" +
                      classes[1] +
                      "usbd_device_set_code_triple fs ef/02/01\n"
                      "usbd_self_powered 0\n"
                      "usbd_msg_register_cb\n"
                      "usbd_init\n"
                      "usbd_enable\n");
        EXPECT_EQ(sim_usb_host_view(),
                  std::string(VIEW_HEAD) + "configuration hs 1 attributes 80 power 100 class ef/02/01\n" +
                      c.interfaces + "configuration fs 1 attributes 80 power 100 class ef/02/01\n" + c.interfaces);
        // A port that is switched off must have no device, which is how its state can be told
        // afterwards.
        EXPECT_EQ(usb_cdc_console_port.uart, c.console ? DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)) : nullptr);
        EXPECT_EQ(usb_cdc_data_port.uart, c.data ? DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)) : nullptr);
        EXPECT_EQ(usb_cdc_console_port.rx_buffer != nullptr, c.console);
        // Run by hand so that the next row starts from cleared ports and a reset simulator. If an
        // assertion returns early, the framework's own TearDown still does the cleaning up.
        TearDown();
        SetUp();
    }
}

TEST_F(UsbDevice, CableOutAndInAgain) {
    init(true, false);
    // Wait for the first enable before pulling the cable, so that the order of the calls that
    // follow is certain.
    ASSERT_TRUE(wait_calls("usbd_init\nusbd_enable\n"));
    sim_usb_set_vbus(false);
    // The host loses sight of the device as soon as power goes; the disable call from the stack
    // may come later and is waited for next.
    EXPECT_EQ(sim_usb_host_view(), "");
    ASSERT_TRUE(wait_calls("usbd_init\nusbd_enable\nusbd_disable\n"));
    EXPECT_FALSE(sim_usb_attached());
    sim_usb_set_vbus(true);
    ASSERT_TRUE(wait_calls("usbd_init\nusbd_enable\nusbd_disable\nusbd_enable\n"));
    EXPECT_TRUE(sim_usb_attached());
}

// Without VBUS detection the device is enabled at once.
TEST_F(UsbDevice, EnabledAtOnceWithoutVbusDetection) {
    // Has to be set before init, because usb_init itself enables the device in this case.
    sim_usb_set_vbus_detection(false);
    std::string log = init(true, false);
    // The two final lines are 16 and 13 characters long with their newlines, 29 in all.
    EXPECT_EQ(log.substr(log.size() - 29), "USB initialized\nusbd enabled\n");
    // No wait is needed: the enable has already happened when usb_init returns.
    EXPECT_TRUE(sim_usb_attached());
}

TEST_F(UsbDevice, FailuresAbandonTheDevice) {
    // Each row makes the nth call of one stack function fail and gives the text the log must end
    // with. With only the console on, class registrations run High-Speed serial, High-Speed mass
    // storage, Full-Speed serial, so the third failure falls in the second configuration. Adding a
    // descriptor or class earlier in usb_init shifts these numbers.
    struct {
        const char *function;
        int nth;
        const char *last_log;
    } cases[] = {
        {"usbd_add_descriptor", 1, "Adding language descriptor\nFailed to initialize language descriptor (-5)"},
        {"usbd_add_descriptor", 3, "Adding language descriptor\nFailed to initialize product descriptor (-5)"},
        {"usbd_add_configuration", 1, "Adding High-Speed configuration\nFailed to add High-Speed configuration"},
        {"usbd_register_class", 1, "Registering High-Speed cdc_acm class\nFailed to add register classes -5\n"},
        {"usbd_register_class", 2, "Registering High-Speed cdc_acm class\nFailed to add register MSC class -5\n"},
        {"usbd_register_class", 3, "Registering Full-Speed cdc_acm class\nFailed to add register classes\n"},
        {"usbd_msg_register_cb", 1, "Registering callback\nFailed to register message callback"},
        {"usbd_init", 1, "usbd_init\nFailed to initialize device support"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
        sim_usb_fail_nth(c.function, c.nth, -5);
        std::string log = init(true, false);
        std::string want = c.last_log;
        // Guards the substr below, whose start would wrap if the log were shorter than the
        // expected ending.
        ASSERT_GE(log.size(), want.size()) << log;
        EXPECT_EQ(log.substr(log.size() - want.size()), want);
        EXPECT_EQ(log.find("USB initialized"), std::string::npos);
        // Gives the stack's context time to act, so that finding the device detached is not just a
        // matter of looking too early.
        k_msleep(20);
        EXPECT_FALSE(sim_usb_attached());
        TearDown();
        SetUp();
    }
}

// The CDC-ACM port's interrupt-driven interface on a pair of pipes.
std::atomic<int> received;
// Filled by the callback before received is advanced, so once the test sees the new count the
// bytes up to it are in place.
uint8_t received_bytes[64];

void on_uart(const struct device *dev, void *user_data) {
    (void)user_data;
    // The driver must deliver data at interrupt level, as real hardware would.
    EXPECT_TRUE(k_is_in_isr());
    // Keeps reading until nothing is ready, since one callback may stand for several chunks.
    while (uart_irq_update(dev) && uart_irq_rx_ready(dev)) {
        // Appends after what has already arrived and offers only the space left in the 64 bytes,
        // so the array cannot be overrun.
        int n = uart_fifo_read(dev, received_bytes + received, (int)sizeof received_bytes - received);
        received += n;
    }
}

TEST_F(UsbDevice, CdcAcmPortReceivesAtInterruptLevelAndSends) {
    const struct device *uart = DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1));
    // One pipe per direction. The port gets the read end of to_board and the write end of
    // from_board, and the test keeps the opposite ends.
    int to_board[2], from_board[2];
    ASSERT_EQ(pipe(to_board), 0);
    ASSERT_EQ(pipe(from_board), 0);
    sim_uart_set_host(uart, to_board[0], from_board[1]);
    // The counter is global, so a repeated run would otherwise start with an old count.
    received = 0;
    ASSERT_EQ(uart_irq_callback_user_data_set(uart, on_uart, nullptr), 0);
    // Written before reception is enabled, to show that waiting data is delivered once the
    // interrupt is turned on.
    ASSERT_EQ(write(to_board[1], "early", 5), 5);
    uart_irq_rx_enable(uart);
    ASSERT_EQ(write(to_board[1], " bytes", 6), 6);
    // Eleven bytes are expected, 5 from the first write and 6 from the second; they may arrive in
    // any number of pieces.
    for (int i = 0; i < 2000 && received < 11; i++) {
        k_msleep(1);
    }
    EXPECT_EQ(std::string((const char *)received_bytes, (size_t)received.load()), "early bytes");

    const uint8_t out[] = "to host";
    // Seven leaves out the literal's terminating NUL, which would otherwise be sent to the host.
    EXPECT_EQ(uart_fifo_fill(uart, out, 7), 7);
    uart_poll_out(uart, '!');
    char back[16] = {};
    // Seven bytes from the FIFO and one from the polled write, in that order. The zeroed array
    // keeps the result terminated.
    ASSERT_EQ(read(from_board[0], back, 8), 8);
    EXPECT_STREQ(back, "to host!");

    // Starts at a value that is neither 0 nor 1, so a call that reports success without storing
    // anything is noticed.
    uint32_t dtr = 7;
    ASSERT_EQ(uart_line_ctrl_get(uart, UART_LINE_CTRL_DTR, &dtr), 0);
    // Before the device is started no host has opened the port, so DTR reads low; after
    // enumeration below it reads high.
    EXPECT_EQ(dtr, 0u);
    init(false, true);
    ASSERT_TRUE(wait_attached(true));
    ASSERT_EQ(uart_line_ctrl_get(uart, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 1u);
    // Taken down in order: stop reception, remove the callback, then unhook the pipes before
    // closing them, so that the port is not left using a closed descriptor number.
    uart_irq_rx_disable(uart);
    uart_irq_callback_user_data_set(uart, nullptr, nullptr);
    sim_uart_set_host(uart, -1, -1);
    close(to_board[1]);
    close(from_board[0]);
    close(from_board[1]);
}

}  // namespace
