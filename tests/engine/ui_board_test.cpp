/*
 * Drives update_ui_board against a simulated UI flasher and checks the bytes it writes, its
 * progress and status reports, its log lines, and how each failure ends the update. The fixture
 * builds a flasher, a SimLink around it and a serial connection on that link. Its update helper
 * passes the regions, that connection and a recording progress together with two deadlines: one
 * for each step and one for the erase. Table tests build a fresh SimBoard per case, so no flasher
 * state carries over. A 4 GiB region made of reserved address space tests the size precondition
 * without allocating memory.
 */
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <gtest/gtest.h>

#include "board_test_support.h"
#include "drelko_core/firmware_update.h"
#include "sim/sim_serial.h"
#include "sim/ui_flasher.h"
#include "support/log_capture.h"
#include "util/build.h"

namespace {

using namespace std::chrono_literals;
using namespace board_test;
using drelko_core::FlashRegion;
using drelko_core::UpdateError;
using sim::Fault;
using Step = sim::UiFlasher::Step;
using spdlog::level::debug;
using spdlog::level::info;

constexpr const char* TARGET = FIRMWARE_UPDATE;

// Address space that is reserved but never backed or touched.
class UntouchedMemory {
  public:
    explicit UntouchedMemory(std::size_t size) : size_(size) {
#ifdef _WIN32
        memory_ = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
        memory_ =
            mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory_ == MAP_FAILED) memory_ = nullptr;
#endif
    }
    // There is nothing to release when the reservation failed.
    ~UntouchedMemory() {
        if (memory_ == nullptr) return;
#ifdef _WIN32
        VirtualFree(memory_, 0, MEM_RELEASE);
#else
        munmap(memory_, size_);
#endif
    }
    // Not copyable, because two copies would each release the same range.
    UntouchedMemory(const UntouchedMemory&) = delete;
    UntouchedMemory& operator=(const UntouchedMemory&) = delete;

    const std::uint8_t* data() const {
        return static_cast<const std::uint8_t*>(memory_);
    }

  private:
    std::size_t size_;
    void* memory_ = nullptr;
};

class UiBoard : public testing::Test {
  protected:
    drelko_core::Result<void> update(const std::vector<FlashRegion>& regions,
                                     std::chrono::nanoseconds timeout = 2s,
                                     std::chrono::nanoseconds erase_timeout = 2s) {
        return drelko_core::update_ui_board(regions, serial, progress, timeout, erase_timeout);
    }
    // Compares the flasher's flash from region.offset onward, so the flash must reach at least the
    // offset plus the region's size.
    bool flash_holds(const FlashRegion& region) const {
        return std::equal(region.data.begin(), region.data.end(),
                          flasher.flash().begin() + region.offset);
    }

    // The order matters because members are initialised in declaration order: the link wraps the
    // flasher, and the connection uses the link.
    sim::UiFlasher flasher;
    std::shared_ptr<sim::SimLink> link = std::make_shared<sim::SimLink>(flasher);
    drelko_core::SerialConnection serial = sim::sim_connection(link);
    RecordingProgress progress;
    test_support::LogCapture logs;
};

// The firmware takes ceiling(784,540 / 256) = 3,065 blocks, the last of them 784,540 % 256 = 156
// bytes, and the content takes 3,822 blocks. Each region adds two 4-byte header writes, address
// then length, after the single count write. Lengths are little-endian: 0x0BF89C = 784,540 and
// 0x0EED32 = 978,226. The content's address 0x111000 is 0x200000 − 978,226 = 1,118,926 rounded
// down to a multiple of 2,048.
TEST_F(UiBoard, WritesTheFirmwareAndTheContentBankAtTheEndOfTheFlash) {
    const Bytes firmware = test_image(784'540, 1);
    const Bytes content = test_image(978'226, 2);
    const std::vector<FlashRegion> regions = {
        {0, firmware},
        {static_cast<std::uint32_t>(util::flash_end_offset(content.size(), 0x200000, 2048)),
         content}};

    ASSERT_TRUE(update(regions));

    EXPECT_TRUE(flash_holds(regions[0]));
    EXPECT_TRUE(flash_holds(regions[1]));
    EXPECT_EQ(flasher.errors(), std::vector<std::string>{});
    const auto writes = link->writes();
    ASSERT_EQ(writes.size(), 1 + 2 + 3'065 + 2 + 3'822);
    EXPECT_EQ(writes[0], (Bytes{0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(writes[1], (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(writes[2], (Bytes{0x9C, 0xF8, 0x0B, 0x00}));
    EXPECT_EQ(writes[3], Bytes(firmware.begin(), firmware.begin() + 256));
    EXPECT_EQ(writes[2 + 3'065].size(), 784'540u % 256);
    EXPECT_EQ(writes[3 + 3'065], (Bytes{0x00, 0x10, 0x11, 0x00}));
    EXPECT_EQ(writes[4 + 3'065], (Bytes{0x32, 0xED, 0x0E, 0x00}));

    // 6,887 blocks against a divisor of ceiling(1,762,766 / 256) = 6,886.
    ASSERT_EQ(progress.fractions.size(), 1 + 6'887 + 1u);
    // Each region rounds its own last block up, so the two partial blocks give one block more than
    // the combined total. The last block's report therefore goes past 1.
    EXPECT_EQ(progress.fractions[1], 1.0f / 6'886.0f);
    EXPECT_EQ(progress.fractions[6'887], 6'887.0f / 6'886.0f);
    // After the block reports comes one closing report of exactly 1.
    EXPECT_EQ(progress.fractions.back(), 1.0f);
    // Each region gets one Programming status and one busy off.
    EXPECT_EQ(std::ranges::count(progress.calls, "status Programming..."), 2);
    EXPECT_EQ(std::ranges::count(progress.calls, "busy off"), 2);
}

TEST_F(UiBoard, SmallAndEmptyRegionsGoOutAsTheProtocolSays) {
    const Bytes small = test_image(300);
    struct Case {
        const char* name;
        std::vector<FlashRegion> regions;
        std::vector<Bytes> writes;
        std::vector<std::string> calls;
    };
    // A region count is always written, even 0. The 300-byte region reports 0.5 after its first
    // block, 1 after its second, and 1 again at the end. A zero-length region sends its header but
    // no block, so only the closing 1 follows its status.
    const std::vector<Case> cases = {
        {"no regions",
         {},
         {{0, 0, 0, 0}},
         {"status Connecting...", "progress 0", "busy on", "status Erasing...", "progress 1"}},
        {"a region of 300 bytes",
         {{0x1000, small}},
         {{1, 0, 0, 0},
          {0x00, 0x10, 0, 0},
          {0x2C, 0x01, 0, 0},
          Bytes(small.begin(), small.begin() + 256),
          Bytes(small.begin() + 256, small.end())},
         {"status Connecting...", "progress 0", "busy on", "status Erasing...",
          "status Programming...", "busy off", "progress 0.5", "progress 1", "progress 1"}},
        {"a region of length 0",
         {{0x2000, {}}},
         {{1, 0, 0, 0}, {0x00, 0x20, 0, 0}, {0, 0, 0, 0}},
         {"status Connecting...", "progress 0", "busy on", "status Erasing...",
          "status Programming...", "busy off", "progress 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimBoard<sim::UiFlasher> ui;
        RecordingProgress reports;

        ASSERT_TRUE(drelko_core::update_ui_board(c.regions, ui.serial, reports, 2s, 2s));
        EXPECT_EQ(ui.link->writes(), c.writes);
        EXPECT_EQ(reports.calls, c.calls);
        EXPECT_TRUE(ui.device.finished());
        EXPECT_EQ(ui.device.errors(), std::vector<std::string>{});
        for (const FlashRegion& region : c.regions)
            EXPECT_TRUE(std::equal(region.data.begin(), region.data.end(),
                                   ui.device.flash().begin() + region.offset));
    }
}

TEST_F(UiBoard, LogsEachStage) {
    const Bytes a = test_image(10), b = test_image(20);
    ASSERT_TRUE(update({{0, a}, {0x1000, b}}));
    // Connecting and Erasing are logged once. Each region logs a wait at debug level, then its
    // programming.
    const std::vector<test_support::LogRecord> expected = {
        {info, TARGET, "Connecting to UI"}, {info, TARGET, "Erasing UI"},
        {debug, TARGET, "Waiting for UI"},  {info, TARGET, "Programming UI"},
        {debug, TARGET, "Waiting for UI"},  {info, TARGET, "Programming UI"},
    };
    EXPECT_EQ(logs.records(FIRMWARE_UPDATE), expected);
}

TEST_F(UiBoard, EveryFailureEndsTheUpdateWithItsErrorAndNoFurtherReports) {
    // Two regions of 300 and 10 bytes: blocks 0 and 1, then block 2; progress counts blocks
    // against ceiling(310 / 256) = 2.
    // Deadlines of 30 ms for each step and 60 ms for the erase, unless a case says otherwise:
    // an answer slower than the deadline of its own wait is given more than its delay by the
    // other deadline, so that a wait with the wrong one lets it through.
    struct Case {
        const char* name;
        Step step;
        std::size_t index;
        Fault fault;
        UpdateError::Kind expected;
        std::vector<std::string> calls;
        std::chrono::nanoseconds timeout = 30ms;
        std::chrono::nanoseconds erase_timeout = 60ms;
    };
    using K = UpdateError::Kind;
    // 300 ms is past both default deadlines. The cases that raise one deadline to 1 s leave the
    // answer inside that deadline only.
    const Fault slow = Fault::slow(300ms);
    const std::vector<std::string> start_and_erase = {"status Connecting...", "progress 0",
                                                      "busy on", "status Erasing..."};
    auto after = [&](std::vector<std::string> more) {
        auto calls = start_and_erase;
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    // A refusal has no error kind of its own and ends as Timeout. The answer to header 1 is held
    // 300 ms, inside the 1 s step deadline but past the 60 ms erase one. The update fails after
    // region 0 is programmed, so the wait after a header runs on the erase deadline. The first
    // ready and the first block fail under 30 ms with 1 s of erase deadline, so those waits run on
    // the step deadline. Block index 2 is the 10-byte region's only block.
    const std::vector<Case> cases = {
        {"silent flasher", Step::Ready, 0, Fault::silence(), K::Timeout, START_CALLS},
        {"refusing flasher", Step::Ready, 0, Fault::nack(), K::Timeout, START_CALLS},
        {"port error before ready", Step::Ready, 0, Fault::io_error(), K::IoError, START_CALLS},
        {"silent erase", Step::Header, 0, Fault::silence(), K::Timeout, after({})},
        {"erase slower than its deadline", Step::Header, 1, slow, K::Timeout,
         after({"status Programming...", "busy off", "progress 0.5", "progress 1"}), 1s, 60ms},
        {"first ready slower than the step deadline", Step::Ready, 0, slow, K::Timeout, START_CALLS,
         30ms, 1s},
        {"silent block", Step::Block, 1, Fault::silence(), K::Timeout,
         after({"status Programming...", "busy off", "progress 0.5"})},
        {"block slower than the step deadline", Step::Block, 0, slow, K::Timeout,
         after({"status Programming...", "busy off"}), 30ms, 1s},
        {"port error after a block", Step::Block, 2, Fault::io_error(), K::IoError,
         after({"status Programming...", "busy off", "progress 0.5", "progress 1",
                "status Programming...", "busy off"})},
    };
    const Bytes first = test_image(300), second = test_image(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimBoard<sim::UiFlasher> ui;
        // The fault goes into the fresh board before the update starts.
        ui.device.inject(c.step, c.fault, c.index);
        RecordingProgress reports;

        auto result =
            drelko_core::update_ui_board(std::vector<FlashRegion>{{0, first}, {0x1000, second}},
                                         ui.serial, reports, c.timeout, c.erase_timeout);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.expected);
        EXPECT_EQ(reports.calls, c.calls);
    }
}

TEST_F(UiBoard, StrayBytesAreSkippedAndTheHeaderWaitHasItsOwnDeadline) {
    // None of the stray bytes is the '1' the flasher answers with, so each must be skipped. The
    // first header's answer is held 150 ms, past the 20 ms step deadline but inside the 5 s erase
    // one, so the update succeeds only if that wait uses the erase deadline.
    const Bytes stray = {0x00, '0', 0x79, 0xFF};
    flasher.inject(Step::Ready, Fault::stray_bytes(stray));
    flasher.inject(Step::Header, Fault::slow(150ms), 0);
    flasher.inject(Step::Header, Fault::stray_bytes(stray, 1ms), 1);
    flasher.inject(Step::Block, Fault::stray_bytes(stray), 1);
    const Bytes a = test_image(600, 3), b = test_image(70, 4);
    const std::vector<FlashRegion> regions = {{0x4000, a}, {0x100, b}};

    ASSERT_TRUE(update(regions, 20ms, 5s));
    EXPECT_TRUE(flash_holds(regions[0]));
    EXPECT_TRUE(flash_holds(regions[1]));
    // Every stray byte was read and skipped, and none is left waiting on the link.
    EXPECT_EQ(link->unread(), 0u);
}

// 2^32 bytes do not fit the 4-byte length field. Nothing is reported or written even though the
// first region is valid, so the size check runs over every region before the first report.
TEST_F(UiBoard, ARegionOf4GiBIsAProgrammingErrorCaughtBeforeAnythingIsSent) {
    // Address space only: the pages are never touched.
    const std::size_t size = std::size_t{1} << 32;
    const UntouchedMemory memory(size);
    ASSERT_NE(memory.data(), nullptr);
    const FlashRegion huge{0, drelko_core::Image(memory.data(), size)};
    const Bytes small = test_image(10);
    {
        ThrowingPanics panics;
        EXPECT_THROW(update({{0, small}, huge}), Panic);
    }
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(link->writes().empty());
}

} // namespace
