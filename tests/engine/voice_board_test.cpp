/*
 * Tests for update_voice_board, run against a simulated STM32 bootloader behind a simulated serial
 * link, with a fake MIDI facility carrying the StartBootloader and StartVoice SysEx commands. A
 * run sends StartBootloader over MIDI, talks to the bootloader over serial (sync, erase, then one
 * write per 256-byte block), and ends by sending StartVoice over MIDI. The tests check the flash
 * contents and the exact serial writes. They also check the order of progress reports and log
 * records. Faults injected into single bootloader answers, port failures, timing of the input
 * drain, and separate per-step and erase deadlines are covered too.
 */
#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "board_test_support.h"
#include "drelko_core/firmware_update.h"
#include "sim/sim_serial.h"
#include "sim/stm32_bootloader.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using namespace board_test;
using drelko_core::UpdateError;
using drelko_core::UsbCommand;
using sim::Fault;
using Step = sim::Stm32Bootloader::Step;
using spdlog::level::debug;
using spdlog::level::info;

// The log target that update records are filtered by in the checks below.
constexpr const char* TARGET = FIRMWARE_UPDATE;

// Members are built in declaration order, and each depends on the one before: midi needs
// midi_ports, and link needs boot before serial wraps it. Moving a member above the one it uses
// would hand it an unconstructed object.
class VoiceBoard : public testing::Test {
  protected:
    // timeout bounds each ordinary acknowledge wait, and erase_timeout bounds only the wait for
    // the erase acknowledge, as TheEraseAcknowledgeHasItsOwnDeadline shows.
    drelko_core::Result<void> update(const Bytes& image, std::chrono::nanoseconds timeout = 2s,
                                     std::chrono::nanoseconds erase_timeout = 2s) {
        return drelko_core::update_voice_board(image, midi, serial, progress, timeout,
                                               erase_timeout);
    }
    // Compares only the image's length from the start of flash, so bytes past the image are not
    // checked.
    bool flash_holds(const Bytes& image) const {
        return std::equal(image.begin(), image.end(), boot.flash().begin());
    }

    sim::FakeMidiFacility midi_ports;
    drelko_core::MidiConnection midi = open_fake_midi(midi_ports);
    sim::Stm32Bootloader boot;
    std::shared_ptr<sim::SimLink> link = std::make_shared<sim::SimLink>(boot);
    drelko_core::SerialConnection serial = sim::sim_connection(link);
    RecordingProgress progress;
    test_support::LogCapture logs;
};

// Blocks are 256 bytes and erase pages 0x20000 bytes, both rounded up. For example, 697117 bytes
// gives 2724 blocks (2723 full blocks plus 29 bytes) and 6 pages (5.3 pages rounded up).
TEST_F(VoiceBoard, WritesImagesOfEverySizeIntoFlash) {
    struct Case {
        std::size_t size;
        std::uint16_t pages;
        std::size_t blocks;
    };
    // Sizes of exactly one and two erase pages erase exactly that many pages.
    for (const Case& c :
         {Case{41'952, 1, 164}, Case{697'117, 6, 2'724}, Case{768, 1, 3}, Case{256, 1, 1},
          Case{1, 1, 1}, Case{0x20000, 1, 512}, Case{0x20001, 2, 513}, Case{0x40000, 2, 1'024}}) {
        SCOPED_TRACE(c.size);
        // A fresh board per case keeps erased pages and write counts from adding up across cases;
        // the fixture's MIDI connection is shared.
        sim::SimBoard<sim::Stm32Bootloader> voice;
        RecordingProgress reports;
        const Bytes image = test_image(c.size, static_cast<std::uint32_t>(c.size));

        ASSERT_TRUE(drelko_core::update_voice_board(image, midi, voice.serial, reports, 2s, 2s));

        EXPECT_TRUE(std::equal(image.begin(), image.end(), voice.device.flash().begin()));
        EXPECT_EQ(voice.device.errors(), std::vector<std::string>{});
        EXPECT_EQ(voice.device.erased_pages().size(), c.pages);
        EXPECT_EQ(voice.device.write_commands(), c.blocks);
        // 0 at the start, then k / (blocks - 1) after block k; one block reports 1 once.
        ASSERT_EQ(reports.fractions.size(), 1 + c.blocks);
        EXPECT_EQ(reports.fractions[1], c.blocks == 1 ? 1.0f : 0.0f);
        // Only with three or more blocks is fractions[2] a middle value; 164 blocks gives 1/163
        // there.
        if (c.blocks > 2) {
            EXPECT_FLOAT_EQ(reports.fractions[2], 1.0f / static_cast<float>(c.blocks - 1));
        }
        EXPECT_EQ(reports.fractions.back(), 1.0f);
    }
    // Two SysEx messages per successful run, StartBootloader and StartVoice, times eight cases.
    EXPECT_EQ(midi_ports.sent().size(), 16u);
}

TEST_F(VoiceBoard, SendsEveryFieldInAWriteOfItsOwn) {
    struct Case {
        std::size_t size;
        Bytes page_count;
        std::uint8_t erase_checksum;
        std::size_t blocks;
        std::uint8_t last_length_byte;
    };
    for (const Case& c : {Case{41'952, {0x00, 0x00}, 0x00, 164, 0xDF},
                          Case{697'117, {0x00, 0x05}, 0x04, 2'724, 0x1C}}) {
        SCOPED_TRACE(c.size);
        sim::SimBoard<sim::Stm32Bootloader> voice;
        RecordingProgress reports;
        const Bytes image = test_image(c.size);
        ASSERT_TRUE(drelko_core::update_voice_board(image, midi, voice.serial, reports, 2s, 2s));

        // Each serial write is one field, so the index of a write locates its field exactly.
        const auto writes = voice.link->writes();
        // The page count is sent as pages minus one, big-endian; only the low byte is used here
        // because both cases stay below 256 pages.
        const std::size_t pages = c.page_count[1] + 1u;
        // Sync byte, erase command, count, one write per page number, erase checksum, then six
        // writes per block: command, address, address checksum, length, data and data checksum.
        ASSERT_EQ(writes.size(), 2 + 1 + pages + 1 + 6 * c.blocks);
        EXPECT_EQ(writes[0], Bytes{0x7F});
        EXPECT_EQ(writes[1], (Bytes{0x44, 0xBB}));
        EXPECT_EQ(writes[2], c.page_count);
        for (std::size_t p = 0; p < pages; ++p)
            EXPECT_EQ(writes[3 + p], (Bytes{0x00, static_cast<std::uint8_t>(p)}));
        // The checksum is the XOR of the count and page bytes. For 6 pages that is
        // 0x05^0x01^0x02^0x03^0x04^0x05 = 0x04; for 1 page, all zeros give 0x00.
        EXPECT_EQ(writes[3 + pages], Bytes{c.erase_checksum});

        const std::size_t first = 4 + pages;
        EXPECT_EQ(writes[first], (Bytes{0x31, 0xCE}));
        // The first block goes to 0x08000000, and its checksum is the XOR of the address bytes,
        // 0x08. The next block at 0x08000100 gives 0x09.
        EXPECT_EQ(writes[first + 1], (Bytes{0x08, 0x00, 0x00, 0x00}));
        EXPECT_EQ(writes[first + 2], Bytes{0x08});
        // The length byte is bytes minus one: 0xFF for a full block. For the last block, 41952 mod
        // 256 = 224 gives 0xDF, and 697117 mod 256 = 29 gives 0x1C.
        EXPECT_EQ(writes[first + 3], Bytes{0xFF});
        EXPECT_EQ(writes[first + 4], Bytes(image.begin(), image.begin() + 256));
        EXPECT_EQ(writes[first + 7], (Bytes{0x08, 0x00, 0x01, 0x00}));
        EXPECT_EQ(writes[first + 8], Bytes{0x09});
        const std::size_t last = writes.size() - 6;
        EXPECT_EQ(writes[last + 3], Bytes{c.last_length_byte});
        EXPECT_EQ(writes[last + 4], Bytes(image.end() - (c.last_length_byte + 1), image.end()));
    }
}

TEST_F(VoiceBoard, ReportsAndLogsEachStageInOrder) {
    // 600 bytes makes three blocks, hence the progress values 0, 0.5 and 1 after the first
    // "progress 0".
    ASSERT_TRUE(update(test_image(600)));

    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"status Connecting...", "progress 0", "busy on",
                                        "status Erasing...", "status Programming...", "busy off",
                                        "progress 0", "progress 0.5", "progress 1"}));
    const std::vector<test_support::LogRecord> expected = {
        {info, TARGET, "Connecting to voice"},       {debug, TARGET, "Starting bootloader"},
        {debug, TARGET, "Connecting to bootloader"}, {info, TARGET, "Erasing voice: 1 pages"},
        {debug, TARGET, "Sending checksum"},         {debug, TARGET, "Waiting for voice"},
        {info, TARGET, "Programming voice"},         {debug, TARGET, "Starting voice"},
    };
    EXPECT_EQ(logs.records(FIRMWARE_UPDATE), expected);
    EXPECT_EQ(midi_ports.sent(), (std::vector<Bytes>{command_message(UsbCommand::StartBootloader),
                                                     command_message(UsbCommand::StartVoice)}));
    // Exactly one purge means the input is cleared once, after the restart and not per step.
    EXPECT_EQ(link->purges(), 1) << "the input is cleared once the bootloader starts";
}

TEST_F(VoiceBoard, EveryFailureEndsTheUpdateWithItsErrorAndNoFurtherReports) {
    // A 600-byte image: the successful run makes 9 progress calls, the last three after blocks
    // 0, 1 and 2.
    // Deadlines of 30 ms for each step and 60 ms for the erase, unless a case says otherwise:
    // an answer slower than the deadline of its own wait is given more than its delay by the
    // other deadline, so that a wait with the wrong one lets it through.
    struct Case {
        const char* name;
        Step step;
        std::size_t block;
        Fault fault;
        UpdateError::Kind expected;
        // Counts taken from the full run's nine calls. Failing at sync leaves three (through "busy
        // on"), and failing at erase leaves four. Failing in block 0, 1 or 2 leaves 6, 7 or 8,
        // since block k's "progress" report is call 7 + k.
        std::size_t calls_made;
        std::chrono::nanoseconds timeout = 30ms;
        std::chrono::nanoseconds erase_timeout = 60ms;
    };
    using K = UpdateError::Kind;
    const Fault slow = Fault::slow(300ms);
    const std::vector<Case> cases = {
        {"refused sync", Step::Sync, 0, Fault::nack(), K::ConnectionError, 3},
        {"silent sync", Step::Sync, 0, Fault::silence(), K::Timeout, 3},
        {"port error at sync", Step::Sync, 0, Fault::io_error(), K::IoError, 3},
        {"refused erase command", Step::EraseCommand, 0, Fault::nack(), K::ConnectionError, 4},
        {"refused erase", Step::Erase, 0, Fault::nack(), K::ConnectionError, 4},
        {"silent erase", Step::Erase, 0, Fault::silence(), K::Timeout, 4},
        {"erase slower than its deadline", Step::Erase, 0, slow, K::Timeout, 4, 1s, 60ms},
        {"refused write command", Step::WriteCommand, 0, Fault::nack(), K::ConnectionError, 6},
        {"refused address", Step::WriteAddress, 1, Fault::nack(), K::ConnectionError, 7},
        {"refused data", Step::WriteData, 2, Fault::nack(), K::ConnectionError, 8},
        {"silent data", Step::WriteData, 1, Fault::silence(), K::Timeout, 7},
        {"port error at an address", Step::WriteAddress, 2, Fault::io_error(), K::IoError, 8},
        {"sync slower than the step deadline", Step::Sync, 0, slow, K::Timeout, 3, 30ms, 1s},
        {"erase command slower than the step deadline", Step::EraseCommand, 0, slow, K::Timeout, 4,
         30ms, 1s},
        {"write command slower than the step deadline", Step::WriteCommand, 1, slow, K::Timeout, 7,
         30ms, 1s},
        {"address slower than the step deadline", Step::WriteAddress, 1, slow, K::Timeout, 7, 30ms,
         1s},
        {"data slower than the step deadline", Step::WriteData, 2, slow, K::Timeout, 8, 30ms, 1s},
    };
    const Bytes image = test_image(600);
    RecordingProgress full;
    {
        sim::SimBoard<sim::Stm32Bootloader> voice;
        // A fault-free run with generous deadlines records the full sequence of calls that each
        // case's prefix is taken from.
        ASSERT_TRUE(drelko_core::update_voice_board(image, midi, voice.serial, full, 2s, 2s));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FakeMidiFacility ports;
        auto midi_connection = open_fake_midi(ports);
        // Each case gets its own MIDI facility and board, so sent messages and injected faults
        // from one case don't reach the next.
        sim::SimBoard<sim::Stm32Bootloader> voice;
        voice.device.inject(c.step, c.fault, c.block);
        RecordingProgress reports;
        // Cleared so the "Starting voice" count below sees only this case's records.
        logs.clear();

        auto result = drelko_core::update_voice_board(image, midi_connection, voice.serial, reports,
                                                      c.timeout, c.erase_timeout);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.expected);
        if (c.expected == K::IoError) {
            EXPECT_EQ(result.error().port_error().code, EIO);
        }
        EXPECT_EQ(reports.calls,
                  std::vector<std::string>(full.calls.begin(), full.calls.begin() + c.calls_made));
        // A failure on the serial side never reaches StartVoice, so only the first command was
        // sent.
        EXPECT_EQ(ports.sent(), std::vector<Bytes>{command_message(UsbCommand::StartBootloader)});
        EXPECT_EQ(std::ranges::count(logs.texts(TARGET), "Starting voice"), 0);
    }
}

// Notes when the first byte reaches the device behind it.
class FirstByteClock : public sim::SimDevice {
  public:
    // Forwards every call to the wrapped device and only adds the time stamp.
    explicit FirstByteClock(sim::SimDevice& device) : device_(device) {}
    void receive(std::span<const std::uint8_t> bytes) override {
        // Set once, on the first receive call; later bytes leave the stamp unchanged.
        if (!first_byte) first_byte = std::chrono::steady_clock::now();
        device_.receive(bytes);
    }
    std::vector<sim::Reply> take_output() override { return device_.take_output(); }
    void purged() override { device_.purged(); }

    std::optional<std::chrono::steady_clock::time_point> first_byte;

  private:
    sim::SimDevice& device_;
};

TEST_F(VoiceBoard, TheInputIsDrainedForAPortTimeOutBetweenStartBootloaderAndTheSyncByte) {
    // What the board sends while it restarts into its bootloader must be gone before the sync
    // byte: the drain starts after the command and lasts until the port has been quiet for one
    // port time-out.
    constexpr auto port_timeout = 200ms;
    sim::Stm32Bootloader device;
    FirstByteClock clock(device);
    // The link is given the port time-out that the drain is expected to wait out.
    auto connection = sim::sim_connection(std::make_shared<sim::SimLink>(clock, port_timeout));
    std::optional<std::chrono::steady_clock::time_point> started;
    // Records when StartBootloader leaves; the hook runs after the message is recorded as sent.
    midi_ports.on_send = [&](std::span<const std::uint8_t> message) {
        if (Bytes(message.begin(), message.end()) == command_message(UsbCommand::StartBootloader))
            started = std::chrono::steady_clock::now();
    };

    ASSERT_TRUE(
        drelko_core::update_voice_board(test_image(300), midi, connection, progress, 2s, 2s));

    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(clock.first_byte.has_value());
    EXPECT_GE(*clock.first_byte - *started, port_timeout)
        << "the sync byte went out "
        << std::chrono::duration_cast<std::chrono::milliseconds>(*clock.first_byte - *started)
               .count()
        << " ms after StartBootloader";
}

TEST_F(VoiceBoard, StrayBytesBeforeAnAcknowledgeAreSkipped) {
    const Bytes stray = {0x00, 0x7F, 0xFF, '1', 0x80};
    boot.inject(Step::Sync, Fault::stray_bytes(stray));
    boot.inject(Step::EraseCommand, Fault::stray_bytes(stray));
    // The erase strays come 1 ms apart, so they arrive spread out during the erase wait rather
    // than all at once.
    boot.inject(Step::Erase, Fault::stray_bytes(stray, 1ms));
    // The trailing argument is the block index: the stray bytes precede block 0's command
    // acknowledge, block 1's address acknowledge and block 2's data acknowledge.
    boot.inject(Step::WriteCommand, Fault::stray_bytes(stray), 0);
    boot.inject(Step::WriteAddress, Fault::stray_bytes(stray), 1);
    boot.inject(Step::WriteData, Fault::stray_bytes(stray), 2);
    const Bytes image = test_image(700);

    ASSERT_TRUE(update(image, 1s, 1s));
    EXPECT_TRUE(flash_holds(image));
    // No unread bytes left means every stray byte and every acknowledge was consumed by the waits.
    EXPECT_EQ(link->unread(), 0u);
}

TEST_F(VoiceBoard, StrayBytesThatNeverStopEndTheWaitByItsOwnClock) {
    // 200 bytes 2 ms apart keep arriving for about 400 ms, far past the 30 ms deadline. If each
    // byte restarted the wait, it would not end until they stopped.
    boot.inject(Step::Sync, Fault::stray_bytes(Bytes(200, 0x55), 2ms));
    auto result = update(test_image(300), 30ms, 30ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateError::Kind::Timeout);
    EXPECT_GT(link->unread(), 50u) << "the wait ended long before the device stopped sending";
}

TEST_F(VoiceBoard, TheEraseAcknowledgeHasItsOwnDeadline) {
    boot.inject(Step::Erase, Fault::slow(150ms));
    const Bytes image = test_image(1000);
    // The erase acknowledge comes 150 ms late. The update only succeeds because that wait uses the
    // 5 s erase deadline and not the 20 ms step deadline.
    ASSERT_TRUE(update(image, 20ms, 5s));
    EXPECT_TRUE(flash_holds(image));
}

TEST_F(VoiceBoard, AFailedPortWriteEndsWithItsIoError) {
    link->fail_write(6, {drelko_core::PortError::Kind::Disconnected, ENODEV, "No such device"});
    auto result = update(test_image(300));
    ASSERT_FALSE(result);
    // The update error carries the port error's kind and code.
    EXPECT_EQ(result.error(),
              UpdateError::io_error({drelko_core::PortError::Kind::Disconnected, ENODEV, ""}));
    EXPECT_EQ(link->writes().size(), 6u);
}

TEST_F(VoiceBoard, AFailedSysExSendEndsWithConnectionError) {
    midi_ports.sends_fail = true;
    auto refused = update(test_image(300));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), UpdateError::Kind::ConnectionError);
    EXPECT_TRUE(link->writes().empty()) << "nothing goes to a bootloader that was never started";
    EXPECT_EQ(progress.calls, START_CALLS);
    // START_CALLS is the progress sequence made before the failed send, so no report follows the
    // failure.
    EXPECT_EQ(logs.texts(TARGET).back(), "Couldn't send StartBootloader: send failed");

    // The image is in flash, but the voice board was not told to start it.
    midi_ports.sends_fail = false;
    // The hook runs after the first send has been recorded and turns on failure, so
    // StartBootloader succeeds and StartVoice fails. The fake calls the hook outside its own lock,
    // which lets the hook take it.
    midi_ports.on_send = [&](std::span<const std::uint8_t>) {
        auto lock = midi_ports.lock();
        midi_ports.sends_fail = true;
    };
    RecordingProgress second;
    const Bytes image = test_image(300);
    // Reuses the fixture's serial link and bootloader, which the first attempt never wrote to.
    auto unstarted = drelko_core::update_voice_board(image, midi, serial, second, 2s, 2s);
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error().kind(), UpdateError::Kind::ConnectionError);
    EXPECT_TRUE(flash_holds(image));
    EXPECT_EQ(second.fractions.back(), 1.0f);
    EXPECT_EQ(logs.texts(TARGET).back(), "Couldn't send StartVoice: send failed");
}

TEST_F(VoiceBoard, AnEmptyImageIsAProgrammingErrorCaughtBeforeAnythingIsSent) {
    ThrowingPanics panics;
    // An empty image ends in a panic, which `panics` lets the test catch as a Panic exception.
    EXPECT_THROW(update({}), Panic);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(midi_ports.sent().empty());
    EXPECT_TRUE(link->writes().empty());
}

} // namespace
