// The simulated devices check the host's bytes as the real ones would; these tests feed them
// bytes directly, including the wrong ones the host never sends.

#include <gtest/gtest.h>

#include "sim/sim_serial.h"
#include "sim/stm32_bootloader.h"
#include "sim/ui_flasher.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::Stm32Bootloader;
using sim::UiFlasher;

// Hands the whole input to the device in one call, then joins the bytes of every reply it queued,
// so a check sees one flat answer however the device split it.
Bytes replies_of(sim::SimDevice& device, const Bytes& input) {
    device.receive(input);
    Bytes out;
    for (const sim::Reply& r : device.take_output())
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

// Taken from the simulator, so the expectations follow its own reply bytes.
constexpr std::uint8_t ACK = Stm32Bootloader::ACK;
constexpr std::uint8_t NACK = Stm32Bootloader::NACK;

TEST(Stm32BootloaderSim, AcknowledgesGoodFieldsAndRefusesBadChecksumsAndUnerasedFlash) {
    Stm32Bootloader boot;
    struct Step {
        const char* what;
        Bytes in;
        Bytes out;
    };
    // Steps run in order against one bootloader, so each depends on the state the ones before it
    // left. A command byte is followed by its complement (0x31 and 0xCE, 0x44 and 0xBB). An
    // address is followed by the XOR of its four bytes, so 0x08000100 needs 0x09 and 0x08 is
    // refused. Data is a count one less than the number of bytes, then the bytes, then the XOR of
    // count and bytes.
    const std::vector<Step> steps = {
        {"sync", {0x7F}, {ACK}},
        {"write before erase", {0x31, 0xCE}, {ACK}},
        {"address", {0x08, 0x00, 0x00, 0x00, 0x08}, {ACK}},
        {"data into unerased flash", {0x01, 0xAA, 0xBB, 0x10}, {NACK}},
        {"command with a wrong complement", {0x44, 0xBC}, {NACK}},
        {"unsupported command", {0x11, 0xEE}, {NACK}},
        {"erase", {0x44, 0xBB}, {ACK}},
        {"pages 0 and 1 with a wrong checksum", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x55}, {NACK}},
        {"erase again", {0x44, 0xBB}, {ACK}},
        {"pages 0 and 1", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00 ^ 0x01 ^ 0x01}, {ACK}},
        {"write", {0x31, 0xCE}, {ACK}},
        {"address with a wrong checksum", {0x08, 0x00, 0x01, 0x00, 0x08}, {NACK}},
        {"write again", {0x31, 0xCE}, {ACK}},
        {"address", {0x08, 0x00, 0x01, 0x00, 0x09}, {ACK}},
        {"data with a wrong checksum", {0x01, 0xAA, 0xBB, 0x00}, {NACK}},
        {"write once more", {0x31, 0xCE}, {ACK}},
        {"address", {0x08, 0x00, 0x01, 0x00, 0x09}, {ACK}},
        {"two bytes", {0x01, 0xAA, 0xBB, 0x01 ^ 0xAA ^ 0xBB}, {ACK}},
    };
    for (const Step& step : steps)
        EXPECT_EQ(replies_of(boot, step.in), step.out) << step.what;
    // The erase with the wrong checksum was refused, so only the later erase put pages 0 and 1 on
    // the list.
    EXPECT_EQ(boot.erased_pages(), (std::vector<std::uint16_t>{0, 1}));
    // The address 0x08000100 lands at offset 0x100 of the flash array, and the byte after the two
    // written ones keeps its erased value.
    EXPECT_EQ(boot.flash()[0x100], 0xAA);
    EXPECT_EQ(boot.flash()[0x101], 0xBB);
    EXPECT_EQ(boot.flash()[0x102], 0xFF);
    EXPECT_NE(boot.flash()[2 * Stm32Bootloader::PAGE_SIZE], 0xFF) << "page 2 was never erased";
    // One error for each of the six NACKs above.
    EXPECT_EQ(boot.errors().size(), 6u);
}

// A fresh flasher answers '1' to empty input. The region count, 2, arrives little-endian in two
// pieces and gets no answer. Each 8-byte header is a little-endian address and length (0x012C =
// 300) and gets '1'. A '1' then follows each full 256-byte block and the region's last, shorter
// block, here 256 + 44 bytes.
TEST(UiFlasherSim, AnnouncesItselfThenTakesRegionsInBlocksOf256) {
    UiFlasher flasher;
    EXPECT_EQ(replies_of(flasher, {}), Bytes{'1'});
    EXPECT_EQ(replies_of(flasher, {0x02, 0, 0}), Bytes{});
    EXPECT_EQ(replies_of(flasher, {0}), Bytes{}) << "the count expects no answer";
    EXPECT_EQ(replies_of(flasher, {0x00, 0x10, 0, 0, 0x2C, 0x01, 0, 0}), Bytes{'1'})
        << "300 bytes at 0x1000";
    EXPECT_EQ(replies_of(flasher, Bytes(255, 0x5A)), Bytes{});
    EXPECT_EQ(replies_of(flasher, {0x5A}), Bytes{'1'});
    EXPECT_EQ(replies_of(flasher, Bytes(44, 0xA5)), Bytes{'1'});
    EXPECT_EQ(replies_of(flasher, {0x00, 0x20, 0, 0, 0, 0, 0, 0}), Bytes{'1'}) << "an empty region";
    EXPECT_TRUE(flasher.finished());
    EXPECT_EQ(flasher.headers(),
              (std::vector<UiFlasher::RegionHeader>{{0x1000, 300}, {0x2000, 0}}));
    EXPECT_EQ(flasher.flash()[0x1000 + 255], 0x5A);
    EXPECT_EQ(flasher.flash()[0x1000 + 256], 0xA5);
    EXPECT_EQ(flasher.flash()[0x1000 + 299], 0xA5);
    EXPECT_NE(flasher.flash()[0x1000 + 300], 0xA5);
    EXPECT_TRUE(flasher.errors().empty());

    // Once every counted region is in, any further byte is recorded as an error.
    replies_of(flasher, {0x00});
    EXPECT_EQ(flasher.errors().size(), 1u) << "a byte after the last region";
}

TEST(SimLinkTest, DeliversRepliesWhenDueAndFaultsAsPortErrors) {
    Stm32Bootloader boot;
    boot.inject(Stm32Bootloader::Step::Sync, sim::Fault::slow(std::chrono::milliseconds(200)));
    boot.inject(Stm32Bootloader::Step::EraseCommand, sim::Fault::io_error());
    sim::SimLink link(boot, std::chrono::milliseconds(5));
    std::uint8_t byte = 0;

    ASSERT_TRUE(link.write(Bytes{0x7F}));
    auto first = link.read(std::span(&byte, 1));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, drelko_core::PortError::Kind::TimedOut)
        << "the answer is not due yet";
    // Polls until a read succeeds. The cap of 400 ends the loop if the reply never comes, and the
    // ACK check below then fails.
    for (int i = 0; i < 400 && !link.read(std::span(&byte, 1)); ++i) {
    }
    EXPECT_EQ(byte, ACK);

    ASSERT_TRUE(link.write(Bytes{0x44, 0xBB}));
    auto failed = link.read(std::span(&byte, 1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, drelko_core::PortError::Kind::Disconnected);

    // The write at index 2, the third, fails and leaves no entry in writes().
    link.fail_write(2, {drelko_core::PortError::Kind::Other, 5, "gone"});
    EXPECT_FALSE(link.write(Bytes{0x00}));
    EXPECT_EQ(link.writes(), (std::vector<Bytes>{{0x7F}, {0x44, 0xBB}}));
}

} // namespace
