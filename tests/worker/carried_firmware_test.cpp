/*
 * Checks the firmware images and the text that carried_firmware.h embeds. Each image must match
 * its .bin file in CARRIED_IMAGE_DIR byte for byte, and each must have the layout its target
 * expects. Two small helpers read little-endian words and compute a CRC-32/MPEG-2 from raw bytes.
 * With them the tests check the USB image's UF2 blocks, the second-stage boot loaders and the
 * voice images' vector tables. The CRC helper is first held to its well-known check value for
 * "123456789", so a failing boot2 check points at the image rather than at the helper.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "carried_firmware.h"

namespace tessaloop {
namespace {

using drelko_core::Image;

// Reads the four bytes at `at` as a little-endian word, with the lowest address in the lowest
// byte: bytes 0x78 0x56 0x34 0x12 give 0x12345678. The caller must keep at + 4 within `bytes`.
std::uint32_t u32_at(Image bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Computes the CRC bit by bit, most significant bit first and with no reflection. The register
// starts at all ones, and each byte is XORed into its top eight bits. On each of the eight shifts,
// the polynomial 0x04C11DB7 is XORed in whenever a set bit leaves the top. The result gets no
// final XOR.
std::uint32_t crc32_mpeg2(Image bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// An RP2040 second-stage boot loader: 252 bytes and their CRC-32/MPEG-2, little-endian.
void expect_boot2(Image boot2) {
    ASSERT_EQ(boot2.size(), 256u);
    EXPECT_EQ(u32_at(boot2, 252), crc32_mpeg2(boot2.first(252)));
}

// A Cortex-M image at `base`: initial stack pointer, then a Thumb reset address inside it.
void expect_vector_table(Image image, std::uint32_t base, std::uint32_t stack_pointer) {
    EXPECT_EQ(u32_at(image, 0), stack_pointer);
    const std::uint32_t reset = u32_at(image, 4);
    EXPECT_EQ(reset & 1, 1u) << "reset handler is not Thumb code";
    // The Thumb bit is cleared before the range check, so a handler stored as base + 0x101 is
    // checked as base + 0x100 against [base, base + size).
    EXPECT_GE(reset & ~1u, base);
    EXPECT_LT(reset & ~1u, base + image.size());
}

TEST(CarriedFirmware, Crc32Mpeg2CheckValue) {
    const std::string_view check = "123456789";
    EXPECT_EQ(crc32_mpeg2(Image(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
              0x0376E6E7u);
}

TEST(CarriedFirmware, EmbeddedImagesAreTheImageFilesOfTheBuild) {
    const std::pair<const char*, Image> images[] = {
        {"usb_board_image", usb_board_image},     {"voice_update_image", voice_update_image},
        {"ui_board_image", ui_board_image},       {"content_bank_image", content_bank_image},
        {"voice_board_image", voice_board_image},
    };
    // The sizes are in the order of `images`. The first, 113,152, is 221 UF2 blocks of 512 bytes.
    const std::size_t sizes[] = {113'152, 41'952, 784'540, 978'226, 697'117};
    for (std::size_t i = 0; i < std::size(images); ++i) {
        const auto& [name, image] = images[i];
        EXPECT_EQ(image.size(), sizes[i]) << name;
        std::ifstream file(std::filesystem::path(CARRIED_IMAGE_DIR) / (std::string(name) + ".bin"),
                           std::ios::binary);
        // A missing file leaves `bytes` empty, so the size check above fails and names the image,
        // and the loop goes on to the next image.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(bytes.size(), sizes[i]) << name;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin(), bytes.end())) << name;
    }
}

TEST(CarriedFirmware, UsbBoardImageIsAUf2FileForTheRp2040Flash) {
    // Each block carries 256 bytes of flash, so 221 blocks cover 56,576 bytes from 0x10000000.
    // Block i targets 0x10000000 + 256 * i (block 2 targets 0x10000200) and is numbered i of 221.
    constexpr std::size_t blocks = 221;
    ASSERT_EQ(usb_board_image.size(), blocks * 512);
    for (std::size_t i = 0; i < blocks; ++i) {
        const Image block = usb_board_image.subspan(i * 512, 512);
        SCOPED_TRACE(testing::Message() << "block " << i);
        EXPECT_EQ(u32_at(block, 0), 0x0A324655u);
        EXPECT_EQ(u32_at(block, 4), 0x9E5D5157u);
        EXPECT_EQ(u32_at(block, 8), 0x00002000u); // family id present
        EXPECT_EQ(u32_at(block, 12), 0x10000000u + 256 * i);
        EXPECT_EQ(u32_at(block, 16), 256u);
        EXPECT_EQ(u32_at(block, 20), i);
        EXPECT_EQ(u32_at(block, 24), blocks);
        EXPECT_EQ(u32_at(block, 28), 0xE48BFF56u); // RP2040
        EXPECT_EQ(u32_at(block, 508), 0x0AB16F30u);
    }
    // The payload starts at offset 32 of each block. The first 256 payload bytes of block 0, which
    // are the start of flash, must therefore form a valid boot2.
    expect_boot2(usb_board_image.subspan(32, 256));
}

TEST(CarriedFirmware, VoiceImagesBeginWithTheirVectorTable) {
    expect_vector_table(voice_update_image, 0x08000000, 0x20020000);
    expect_vector_table(voice_board_image, 0x08000000, 0x20020000);
}

TEST(CarriedFirmware, UiBoardImageBeginsWithBoot2) {
    expect_boot2(ui_board_image.first(256));
}

TEST(CarriedFirmware, ContentBankIs150SysExMessagesOfTheMaker) {
    std::size_t messages = 0, at = 0;
    // Walks the image as back-to-back messages: four fixed header bytes, then any number of bytes
    // below 0x80, then 0xF7. The test stops on a tail shorter than five bytes, on a high byte
    // other than 0xF7, or on a message with no end, so the walk must land exactly on the image's
    // end.
    while (at < content_bank_image.size()) {
        ASSERT_GE(content_bank_image.size() - at, 5u) << "message " << messages;
        EXPECT_EQ(content_bank_image[at], 0xF0);
        EXPECT_EQ(content_bank_image[at + 1], 0x00);
        EXPECT_EQ(content_bank_image[at + 2], 0x21);
        EXPECT_EQ(content_bank_image[at + 3], 0x3F);
        at += 4;
        while (at < content_bank_image.size() && content_bank_image[at] < 0x80)
            ++at;
        ASSERT_LT(at, content_bank_image.size()) << "message " << messages << " has no end";
        ASSERT_EQ(content_bank_image[at], 0xF7) << "message " << messages << " at " << at;
        ++at;
        ++messages;
    }
    EXPECT_EQ(messages, 150u);
}

TEST(CarriedFirmware, StandInsSaySoInside) {
    if (!carried_images_are_stand_ins()) GTEST_SKIP() << "this build carries the real images";
    const std::string_view mark = "STAND-IN IMAGE";
    for (const Image image : {usb_board_image, voice_update_image, ui_board_image,
                              content_bank_image, voice_board_image})
        EXPECT_NE(std::search(image.begin(), image.end(), mark.begin(), mark.end()), image.end());
}

TEST(CarriedFirmware, ConnectionErrorTextHasItsSevenLines) {
    // The text is 205 characters long. Six newlines and no trailing newline make seven lines, and
    // one of them is empty because a sentence's period is followed by two newlines before the line
    // that begins with Turn.
    EXPECT_EQ(CONNECTION_ERROR_TEXT.size(), 205u);
    EXPECT_EQ(std::count(CONNECTION_ERROR_TEXT.begin(), CONNECTION_ERROR_TEXT.end(), '\n'), 6);
    EXPECT_NE(CONNECTION_ERROR_TEXT.find(".\n\nTurn"), std::string_view::npos);
    EXPECT_NE(CONNECTION_ERROR_TEXT.back(), '\n');
}

} // namespace
} // namespace tessaloop
