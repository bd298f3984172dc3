// sdcardio.SDCard through busio.SPI on the simulated board: three card
// kinds and a display-like device share the board's SPI bus, each behind
// its own chip-select pin.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "sim/board/bus_world.h"
#include "sim/zephyr/sim_buses.h"
#include "sim/zephyr/sim_kernel.h"
#include "tests/unit/code_fixture.h"
#include "tests/unit/test_fat_disk.h"

namespace {

// Runs scripts in the interpreter against simulated cards and judges them from C++ by the text of
// the exception raised, by script globals, by the card's command trace and by the image files read
// on the host. The suite attaches three cards and a display to lpspi1 once, while the prelude runs
// before each test and leaves spi and a mounted root volume as globals. Image contents therefore
// carry over from one test to the next, so a test has to write, or make with host tools, what it
// later reads. A script has to release the card before host tools open its image.
const uint64_t MiB = 1024 * 1024;

// The root volume is 128 blocks of 512 bytes, 64 KiB held in a bytearray. Its ioctl answers 4 with
// the block count and 5 with the block size, and gives None for other requests. The volume has to
// be mounted at / before os.mkdir can make /sd on it.
const char *const PRELUDE =
    "import board, digitalio, microcontroller, sdcardio, storage, os\n"
    "spi = board.SPI()\n"
    // The mount point /sd is a folder of a small volume at the root.
    "class RAM:\n"
    "    def __init__(self):\n"
    "        self.data = bytearray(512 * 128)\n"
    "    def readblocks(self, block, buf):\n"
    "        buf[:] = self.data[block * 512:block * 512 + len(buf)]\n"
    "    def writeblocks(self, block, buf):\n"
    "        self.data[block * 512:block * 512 + len(buf)] = buf\n"
    "    def ioctl(self, op, arg):\n"
    "        return {4: 128, 5: 512}.get(op)\n"
    "root = RAM()\n"
    "storage.VfsFat.mkfs(root)\n"
    "storage.mount(storage.VfsFat(root), '/')\n"
    "os.mkdir('/sd')\n";

// The pin name serves twice: as the chip select in simulator commands and as the attribute of
// microcontroller.pin in scripts. The path stays empty until SetUpTestSuite has made the image
// file.
struct Card {
    const char *pin_name;
    const char *kind;
    uint64_t size;
    std::string path;
};

// PGPIO9_26..28 carry the cards, PGPIO9_29 the display.
Card cards[] = {{"PGPIO9_26", "v1", 16 * MiB, ""}, {"PGPIO9_27", "v2", 16 * MiB, ""}, {"PGPIO9_28", "hc", 40 * MiB, ""}};

// A refused line is recorded as a test failure here, so callers that ignore the reply still have
// the command checked.
std::string control(const std::string &line) {
    std::string reply;
    EXPECT_TRUE(sim_bus_control(line, &reply));
    return reply;
}

class SdCardIoTest : public CodeRunTest {
protected:
    static void SetUpTestSuite() {
        // The driver's time-outs are judged by the board's clock: a real
        // clock would fail them on a machine too busy to run the test.
        sim_clock_set_mode(SIM_CLOCK_VIRTUAL);
        for (Card &c : cards) {
            // mkstemp writes the chosen name over the X's, so the template has to be a writable
            // array, made anew for each card.
            char name[] = "/tmp/korvane_sdcardio_XXXXXX";
            int fd = mkstemp(name);
            ASSERT_GE(fd, 0);
            // Extending the empty file gives an image of zero bytes with the full size, which the
            // tests later compare with the card's block count.
            ASSERT_EQ(ftruncate(fd, (off_t)c.size), 0);
            close(fd);
            c.path = name;
            std::istringstream words(std::string("lpspi1 ") + c.pin_name + " " + c.path + " " + c.kind);
            std::string problem;
            ASSERT_TRUE(sim_bus_world_part("spi-sd", words, &problem));
            ASSERT_EQ(problem, "");
        }
        std::istringstream words("lpspi1 PGPIO9_29 display");
        std::string problem;
        ASSERT_TRUE(sim_bus_world_part("spi-display", words, &problem));
        // A breach of the bus rules is recorded and checked after each test.
        sim_spi_router("lpspi1")->on_violation = [](const std::string &) {};
    }
    static void TearDownTestSuite() {
        // The clock mode is global to the process, so suites that run later would otherwise
        // inherit the virtual clock.
        sim_clock_set_mode(SIM_CLOCK_REAL);
        for (Card &c : cards) {
            unlink(c.path.c_str());
        }
    }
    void SetUp() override {
        // The base class goes first, because the prelude is itself run as a script.
        CodeRunTest::SetUp();
        ASSERT_EQ(run(PRELUDE), "");
    }
    void TearDown() override {
        EXPECT_TRUE(sim_spi_router("lpspi1")->violations.empty());
        // Unmounting is script code too, so it comes before the base class tears down its part.
        EXPECT_EQ(run("storage.umount('/')\n"), "");
        CodeRunTest::TearDown();
    }

    // Runs source in the test's globals; the text of what it raised, or "".
    std::string run(const std::string &source) {
        // exec gets the source alone, without a namespace, so it uses the current globals: a card
        // made by one run() call is there for the next, and global() can fetch what a script
        // assigned.
        qn_obj_t exc = catch_raise([&] {
            qn_obj_t args[1] = {qn_obj_new_str(source.data(), source.size())};
            qn_call_function_n_kw((qn_obj_t)&qn_builtin_exec_obj, 1, 0, args);
        });
        return exc == QN_OBJ_NULL ? "" : print_to_string(exc, PRINT_REPR);
    }
    qn_obj_t global(const char *name) {
        return qn_obj_dict_get((qn_obj_t)qn_globals_get(), QN_OBJ_NEW_QSTR(qstr_from_str(name)));
    }
    // A card given its pin: it makes and owns its chip-select line.
    static std::string card_line(const Card &c) {
        // The line relies on spi from the prelude and ends in a newline, so callers can append
        // further source to it directly.
        return std::string("card = sdcardio.SDCard(spi, microcontroller.pin.") + c.pin_name + ")\n";
    }
};

TEST_F(SdCardIoTest, EachCardKindInitialisesAndAddressesItsBlocks) {
    for (const Card &c : cards) {
        // Reading the trace also empties it. This call drops what earlier tests left, so that the
        // next one shows the construction alone.
        control(std::string("sd-trace ") + c.pin_name);
        ASSERT_EQ(run(card_line(c)), "") << c.kind;
        std::string trace = control(std::string("sd-trace ") + c.pin_name);
        // rfind with position 0 can match at the start only, which makes this a prefix test. What
        // follows CMD8 depends on the card kind, as v2 cards read the OCR before each poll, so the
        // checks cover just the parts common to all three.
        EXPECT_EQ(trace.rfind("ok CMD0 CMD8 ", 0), 0u) << c.kind << ": " << trace;
        EXPECT_NE(trace.find("CMD55 ACMD41"), std::string::npos) << c.kind << ": " << trace;
        EXPECT_NE(trace.find("CMD9 CMD16"), std::string::npos) << c.kind << ": " << trace;
        // The last block needs the largest address. On a 16 MiB card n is 32768, so block 32767
        // lies at byte 16776704, which a standard card is sent as a byte address and a
        // high-capacity card as the block number. sync() ends the open write before the block is
        // read back.
        ASSERT_EQ(run("n = card.count()\n"
                      "block = bytearray(b'%' * 512)\n"
                      "card.writeblocks(n - 1, block)\n"
                      "card.sync()\n"
                      "back = bytearray(512)\n"
                      "card.readblocks(n - 1, back)\n"
                      "same = back == block\n"
                      "card.deinit()\n"),
                  "");
        EXPECT_EQ(global("same"), qn_const_true);
        uint32_t n = (uint32_t)qn_obj_get_int(global("n"));
        EXPECT_EQ((uint64_t)n * 512, c.size) << c.kind;
        // Block numbers reach the card's last block, on every addressing.
        std::vector<uint8_t> image(512);
        // Reading the image from the host catches a driver that writes and reads back at the same
        // wrong place, which the script's own comparison would miss.
        FILE *f = fopen(c.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        fseek(f, (long)((uint64_t)(n - 1) * 512), SEEK_SET);
        ASSERT_EQ(fread(image.data(), 1, 512, f), 512u);
        fclose(f);
        EXPECT_EQ(image, std::vector<uint8_t>(512, '%'));
    }
}

TEST_F(SdCardIoTest, ArgumentsAndDeinitialisedErrors) {
    ASSERT_EQ(run(card_line(cards[2])), "");
    EXPECT_EQ(run("card.readblocks(0, bytearray(513))\n"),
              "ValueError('Buffer must be a multiple of 512 bytes',)");
    // A bytes object is read-only and cannot receive the block. Only the start of the text is
    // compared, leaving the message's wording free.
    EXPECT_EQ(run("card.readblocks(0, b'x' * 512)\n").rfind("TypeError", 0), 0u);
    // Blocks count from 0, so count() itself is one past the end. In the next line the first of
    // two blocks still fits and the second does not, and the whole request is refused.
    EXPECT_EQ(run("card.readblocks(card.count(), bytearray(512))\n"), "OSError(5,)");
    EXPECT_EQ(run("card.writeblocks(card.count() - 1, bytes(1024))\n"), "OSError(5,)");
    EXPECT_EQ(run("sdcardio.SDCard(3, microcontroller.pin.PGPIO9_28)\n"),
              "TypeError('spi must be of type SPI, not int',)");
    EXPECT_EQ(run("sdcardio.SDCard(spi, 3)\n"), "TypeError(\"'int' object does not support 'DigitalInOut'\",)");
    // A second deinit() raises nothing; it is count() on the released object that does.
    EXPECT_EQ(run("card.deinit()\ncard.deinit()\ncard.count()\n"),
              "ValueError('Object has been deinitialized and can no longer be used. Create a new object.',)");
    // No card behind a chip select: construction says so and frees the bus.
    EXPECT_EQ(run("sdcardio.SDCard(spi, microcontroller.pin.PGPIO9_30)\n"), "OSError('no SD card',)");
    // Taking the lock shows that the failed construction above did not keep the bus.
    EXPECT_EQ(run("ok = spi.try_lock()\nspi.unlock()\n"), "");
    EXPECT_EQ(global("ok"), qn_const_true);
    // While a program holds the bus, the card cannot have it.
    ASSERT_EQ(run(card_line(cards[2])), "");
    // The error differs from the 5 of a failed transfer: here the card never got the bus. The
    // finally clause gives the lock back even though readblocks raises, so that deinit() can
    // follow.
    EXPECT_EQ(run("spi.try_lock()\ntry:\n    card.readblocks(0, bytearray(512))\nfinally:\n    spi.unlock()\n"),
              "OSError(116,)");
    EXPECT_EQ(run("card.deinit()\n"), "");
}

TEST_F(SdCardIoTest, ConsecutiveWritesShareOneMultiBlockWrite) {
    ASSERT_EQ(run(card_line(cards[1])), "");
    control("sd-trace PGPIO9_27");
    // 1024 bytes are two blocks, so the first write covers 10 and 11 and the second goes on at 12.
    // That continues the open write, and no second command is sent.
    ASSERT_EQ(run("card.writeblocks(10, bytes(1024))\ncard.writeblocks(12, bytes(1024))\n"), "");
    EXPECT_EQ(control("sd-trace PGPIO9_27"), "ok CMD25 \n");
    // Block 20 does not follow 13, so the open write is closed and a new CMD25 sent. The read then
    // closes that one and fetches two blocks with CMD18, ended by CMD12. Over SPI a multi-block
    // write ends with a token and not a command, so the closings leave no entry in the trace.
    ASSERT_EQ(run("card.writeblocks(20, bytes(512))\ncard.readblocks(10, bytearray(1024))\n"), "");
    EXPECT_EQ(control("sd-trace PGPIO9_27"), "ok CMD25 CMD18 CMD12 \n");
    ASSERT_EQ(run("card.deinit()\n"), "");
}

// Every fault of the card makes the transfer fail with EIO, and a rejected
// block is not reported written.
TEST_F(SdCardIoTest, InjectedFaultsRaiseEio) {
    // Block 5 gets a known pattern, synced before any fault is armed, so that the end of the test
    // can tell whether a failed write changed it.
    ASSERT_EQ(run(card_line(cards[2]) + "card.writeblocks(5, b'\\x11' * 512)\ncard.sync()\n"), "");
    // Where a row writes twice, either write may be the one that raises. The never-ready row has
    // to stay last, since the card needs a power cycle after it and any later row would fail for
    // that reason.
    struct {
        const char *fault;
        const char *source;
    } rows[] = {
        {"reject-data", "card.writeblocks(5, b'\\x22' * 512)\n"},
        {"missing-token", "card.readblocks(5, bytearray(512))\n"},
        {"missing-token", "card.readblocks(5, bytearray(1024))\n"},
        {"long-busy", "card.writeblocks(6, bytes(512))\ncard.writeblocks(7, bytes(512))\n"},
        {"miso-stuck-high", "card.readblocks(5, bytearray(512))\n"},
        {"miso-stuck-high", "card.writeblocks(5, bytes(512))\n"},
        {"never-ready", "card.writeblocks(8, bytes(512))\ncard.writeblocks(9, bytes(512))\n"},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(control(std::string("sd-fault PGPIO9_28 ") + row.fault), "ok\n");
        EXPECT_EQ(run(row.source), "OSError(5,)") << row.fault << ": " << row.source;
        control("sd-fault PGPIO9_28 none");
        // This gives the driver a chance to finish a write that the fault cut short. It may raise
        // itself, so its result is ignored.
        run("card.sync()\n");
    }
    // A card that never became ready again needs power.
    control("sd-power-cycle PGPIO9_28");
    // The rows tried to put 0x22 and zeros into block 5; finding 0x11 shows that neither was
    // stored. After the power cycle the card has to be initialised again, which making a new
    // SDCard does.
    ASSERT_EQ(run(card_line(cards[2]) + "back = bytearray(512)\ncard.readblocks(5, back)\nkept = back == b'\\x11' * 512\ncard.deinit()\n"),
              "");
    EXPECT_EQ(global("kept"), qn_const_true);
}

// A display-like device and the card take turns on the bus; the router
// fails the test if both chip selects are ever active at once.
TEST_F(SdCardIoTest, DisplayAndCardShareTheBus) {
    control("display PGPIO9_29");
    ASSERT_EQ(run(card_line(cards[2]) +
                  "from zorbin_bus_device.spi_device import SPIDevice\n"
                  "display = SPIDevice(spi, digitalio.DigitalInOut(microcontroller.pin.PGPIO9_29), baudrate=4000000)\n"
                  "for i in range(5):\n"
                  "    with display as bus:\n"
                  "        bus.write(bytes([0x2C, i]))\n"
                  "    card.writeblocks(30 + i, bytes([i]) * 512)\n"
                  "    back = bytearray(512)\n"
                  "    card.readblocks(30 + i, back)\n"
                  "    assert back == bytes([i]) * 512\n"
                  "card.deinit()\n"),
              "");
    // Each round sends 0x2C and its number, giving 2c00 to 2c04. A card byte among them would mean
    // that the display was selected during card traffic.
    EXPECT_EQ(control("display PGPIO9_29"), "ok 2c002c012c022c032c04\n");
}

TEST_F(SdCardIoTest, VolumeMadeOnTheCardPassesFsck) {
    if (!test_have_tool("fsck.fat") || !test_have_tool("mtype")) {
        GTEST_SKIP() << "fsck.fat or mtype missing";
    }
    // Pieces of 1000 bytes do not line up with 512-byte blocks, so the file system has to join
    // partial sectors on its way to 40000 bytes. Unmounting and deinit() come last, so the image
    // is complete when the host tools open it.
    ASSERT_EQ(run(card_line(cards[2]) +
                  "storage.VfsFat.mkfs(card)\n"
                  "storage.mount(storage.VfsFat(card), '/sd')\n"
                  "os.mkdir('/sd/logs')\n"
                  "with open('/sd/logs/data.bin', 'wb') as f:\n"
                  "    for i in range(40):\n"
                  "        f.write(bytes([i]) * 1000)\n"
                  "with open('/sd/note.txt', 'w') as f:\n"
                  "    f.write('hello card\\n')\n"
                  "storage.umount('/sd')\n"
                  "card.deinit()\n"),
              "");
    const Card &c = cards[2];
    std::string out;
    // With -n fsck.fat only checks and repairs nothing, so the image stays as the driver left it.
    EXPECT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + c.path, &out), 0) << out;
    out.clear();
    EXPECT_EQ(test_run("mtype -i " + c.path + " ::/note.txt", &out), 0);
    EXPECT_EQ(out, "hello card\n");
    out.clear();
    EXPECT_EQ(test_run("mdir -b -i " + c.path + " ::/logs", &out), 0);
    EXPECT_EQ(out, "::/logs/data.bin\n");
}

TEST_F(SdCardIoTest, ImageMadeByMkfsAndMcopyReads) {
    if (!test_have_tool("mkfs.fat") || !test_have_tool("mcopy")) {
        GTEST_SKIP() << "mkfs.fat or mcopy missing";
    }
    const Card &c = cards[1];
    std::string host = c.path + ".src";
    std::vector<uint8_t> content = test_pattern(50000, 3);
    FILE *f = fopen(host.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    std::string out;
    // The host tools write the image while no SDCard object is using it; the driver is started on
    // it only afterwards.
    ASSERT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin mkfs.fat " + c.path + " && mcopy -i " + c.path + " " + host +
                           " ::/DATA.BIN",
                       &out),
              0)
        << out;
    unlink(host.c_str());
    ASSERT_EQ(run(card_line(c) +
                  "storage.mount(storage.VfsFat(card), '/sd')\n"
                  "names = os.listdir('/sd')\n"
                  "with open('/sd/DATA.BIN', 'rb') as f:\n"
                  "    data = f.read()\n"
                  "storage.umount('/sd')\n"
                  "card.deinit()\n"),
              "");
    EXPECT_EQ(print_to_string(global("names"), PRINT_REPR), "['DATA.BIN']");
    qn_buffer_info_t info;
    // The buffer belongs to the script's data object, so its bytes are copied into a vector for
    // the comparison.
    qn_get_buffer_raise(global("data"), &info, QN_BUFFER_READ);
    EXPECT_EQ(std::vector<uint8_t>((uint8_t *)info.buf, (uint8_t *)info.buf + info.len), content);
}

}  // namespace
