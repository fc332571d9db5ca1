// Writes stand-ins for the five device images into the folder given as the only argument. They
// have the exact lengths and forms of the real images, so that the program and its simulated
// synth can run a whole update, but they hold no firmware: each says so in plain text inside.
//
//   usb_board_image.bin     113,152 bytes: UF2 file, 221 RP2040 blocks from 0x10000000, boot2 first
//   voice_update_image.bin   41,952 bytes: STM32H7 flash image with its vector table
//   ui_board_image.bin      784,540 bytes: RP2040 flash image, boot2 with its CRC first
//   content_bank_image.bin  978,226 bytes: 150 SysEx messages with manufacturer id 00 21 3F
//   voice_board_image.bin   697,117 bytes: STM32H7 flash image with its vector table
//
// The filler bytes are pseudo-random (and always the same), so that a byte that lands in the
// wrong place of a flash shows.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view STAND_IN_MARK =
    "TESSALOOP STAND-IN IMAGE: for tests and simulation only, holds no firmware.";

class Filler {
  public:
    explicit Filler(std::uint64_t seed) : state_(seed) {}
    std::uint8_t next() { // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::uint8_t>(z ^ (z >> 31));
    }
    Bytes bytes(std::size_t count) {
        Bytes out(count);
        for (auto& b : out)
            b = next();
        return out;
    }

  private:
    std::uint64_t state_;
};

void put_u32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_text(Bytes& out, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        out[at + i] = static_cast<std::uint8_t>(text[i]);
}

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value all ones, no reflection, no final XOR.
std::uint32_t crc32_mpeg2(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// An RP2040 second-stage boot loader: 252 bytes, then their CRC (little-endian), which the
// boot ROM checks before it runs them.
Bytes boot2(Filler& filler) {
    Bytes out = filler.bytes(256);
    put_text(out, 0, STAND_IN_MARK);
    put_u32(out, 252, crc32_mpeg2(out.data(), 252));
    return out;
}

// A Cortex-M image that begins with its vector table: the initial stack pointer, the reset
// handler and the other core exception handlers (Thumb addresses inside the image, where each
// handler is a branch to itself); the stand-in mark follows the table.
Bytes cortex_m_image(std::size_t size, std::uint32_t base, std::uint32_t stack_pointer,
                     Filler& filler) {
    Bytes out = filler.bytes(size);
    constexpr std::uint32_t reset_at = 0x400, default_at = 0x404;
    put_u32(out, 0, stack_pointer);
    put_u32(out, 4, base + reset_at + 1);
    for (int vector = 2; vector < 16; ++vector) {
        const bool reserved = (vector >= 7 && vector <= 10) || vector == 13;
        put_u32(out, 4 * vector, reserved ? 0 : base + default_at + 1);
    }
    put_text(out, 0x40, STAND_IN_MARK);
    for (const std::uint32_t at : {reset_at, default_at}) { // b .
        out[at] = 0xFE;
        out[at + 1] = 0xE7;
    }
    return out;
}

Bytes usb_board_image(Filler& filler) {
    constexpr std::size_t blocks = 221;
    Bytes out(blocks * 512, 0);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t at = i * 512;
        put_u32(out, at + 0, 0x0A324655); // magic start 0
        put_u32(out, at + 4, 0x9E5D5157); // magic start 1
        put_u32(out, at + 8, 0x00002000); // family id present
        put_u32(out, at + 12, 0x10000000 + 256 * static_cast<std::uint32_t>(i)); // target
        put_u32(out, at + 16, 256);                                              // payload size
        put_u32(out, at + 20, static_cast<std::uint32_t>(i));                    // block number
        put_u32(out, at + 24, blocks);                                           // block count
        put_u32(out, at + 28, 0xE48BFF56);                                       // RP2040 family
        Bytes payload = i == 0 ? boot2(filler) : filler.bytes(256);
        if (i == 1) put_text(payload, 0, STAND_IN_MARK);
        std::copy(payload.begin(), payload.end(), out.begin() + at + 32);
        put_u32(out, at + 508, 0x0AB16F30); // magic end
    }
    return out;
}

Bytes ui_board_image(Filler& filler) {
    Bytes out = cortex_m_image(784'540 - 256, 0x10000100, 0x20042000, filler);
    Bytes head = boot2(filler);
    out.insert(out.begin(), head.begin(), head.end());
    return out;
}

Bytes content_bank_image(Filler& filler) {
    constexpr std::size_t messages = 150, size = 978'226;
    Bytes out;
    out.reserve(size);
    for (std::size_t m = 0; m < messages; ++m) {
        // Equal shares; the first messages take one byte more each to make up the rest.
        const std::size_t length = size / messages + (m < size % messages ? 1 : 0);
        const std::size_t start = out.size();
        out.insert(out.end(), {0xF0, 0x00, 0x21, 0x3F});
        while (out.size() < start + length - 1)
            out.push_back(filler.next() & 0x7F);
        out.push_back(0xF7);
        if (m == 0) put_text(out, 4, STAND_IN_MARK);
    }
    return out;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    Filler usb(1), voice_update(2), ui(3), content(4), voice(5);
    const std::pair<const char*, Bytes> images[] = {
        {"usb_board_image.bin", usb_board_image(usb)},
        {"voice_update_image.bin", cortex_m_image(41'952, 0x08000000, 0x20020000, voice_update)},
        {"ui_board_image.bin", ui_board_image(ui)},
        {"content_bank_image.bin", content_bank_image(content)},
        {"voice_board_image.bin", cortex_m_image(697'117, 0x08000000, 0x20020000, voice)},
    };
    for (const auto& [name, bytes] : images) {
        if (!write_file(folder / name, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).string().c_str());
            return 1;
        }
    }
    return 0;
}
