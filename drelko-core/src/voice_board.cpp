// The voice board's update through the STM32 system bootloader on the serial link. The board is
// switched into its bootloader and back by SysEx commands; the serial protocol is the
// bootloader's: synchronise, Extended Erase with a page list, then Write Memory block by block,
// each acknowledged before the next. Every protocol field goes out in a write of its own.

#include <cstdint>
#include <limits>

#include "board_common.h"
#include "drelko_core/firmware_update.h"
#include "util/fatal.h"

namespace drelko_core {

using detail::firmware_log;

namespace {

Result<void> write_byte(SerialConnection& serial, std::uint8_t byte,
                        std::chrono::nanoseconds timeout) {
    return write_all_deadline(serial, std::span(&byte, 1), timeout);
}

std::uint8_t xor_of(std::span<const std::uint8_t> bytes, std::uint8_t start = 0) {
    for (std::uint8_t b : bytes)
        start ^= b;
    return start;
}

// A failed SysEx send ends the update with ConnectionError; its own text goes to the log, since
// ConnectionError carries none.
Result<void> send_command(MidiConnection& midi, UsbCommand command, const char* name) {
    if (auto sent = send_sysex_command(midi, command); !sent) {
        firmware_log().error("Couldn't send {}: {}", name, sent.error().text);
        return std::unexpected(UpdateError::connection_error());
    }
    return {};
}

} // namespace

Result<void> wait_ack(SerialConnection& serial, std::chrono::nanoseconds timeout) {
    auto byte = detail::wait_for_byte(serial, {BOOTLOADER_ACK, BOOTLOADER_NACK}, timeout);
    if (!byte) return std::unexpected(std::move(byte.error()));
    if (*byte == BOOTLOADER_NACK) return std::unexpected(UpdateError::connection_error());
    return {};
}

Result<void> send_bootloader_command(SerialConnection& serial, std::uint8_t command,
                                     std::chrono::nanoseconds timeout) {
    const std::array<std::uint8_t, 2> bytes{command, static_cast<std::uint8_t>(~command)};
    if (auto written = write_all_deadline(serial, bytes, timeout); !written) return written;
    return wait_ack(serial, timeout);
}

Result<void> update_voice_board(Image image, MidiConnection& midi, SerialConnection& serial,
                                UpdateProgress& progress, std::chrono::nanoseconds timeout,
                                std::chrono::nanoseconds erase_timeout) {
    // An empty image would make the page count field FF FF, which the bootloader takes as a
    // mass erase; an image past the 32-bit address space cannot be addressed.
    if (image.empty()) util::fatal_error("the voice board image is empty");
    if (image.size() >
        std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1 - VOICE_FLASH_BASE)
        util::fatal_error("the voice board image does not fit below the end of the address space");

    firmware_log().info("Connecting to voice");
    progress.set_status("Connecting...");
    progress.set_progress(0.0f);
    progress.set_busy(true);

    firmware_log().debug("Starting bootloader");
    if (auto sent = send_command(midi, UsbCommand::StartBootloader, "StartBootloader"); !sent)
        return sent;
    if (auto cleared = clear_input(serial); !cleared) return cleared;

    firmware_log().debug("Connecting to bootloader");
    if (auto r = write_byte(serial, BOOTLOADER_SYNC, timeout); !r) return r;
    if (auto r = wait_ack(serial, timeout); !r) return r;

    // At most 0x7C00 pages below the end of the address space: fits in 16 bits.
    const auto pages = static_cast<std::uint16_t>((image.size() + VOICE_ERASE_PAGE_SIZE - 1) /
                                                  VOICE_ERASE_PAGE_SIZE);
    firmware_log().info("Erasing voice: {} pages", pages);
    progress.set_status("Erasing...");
    if (auto r = send_bootloader_command(serial, CMD_EXTENDED_ERASE, timeout); !r) return r;
    const auto count = detail::big_endian16(static_cast<std::uint16_t>(pages - 1));
    std::uint8_t checksum = xor_of(count);
    if (auto r = write_all_deadline(serial, count, timeout); !r) return r;
    for (std::uint16_t page = 0; page < pages; ++page) {
        const auto number = detail::big_endian16(page);
        checksum = xor_of(number, checksum);
        if (auto r = write_all_deadline(serial, number, timeout); !r) return r;
    }
    firmware_log().debug("Sending checksum");
    if (auto r = write_byte(serial, checksum, timeout); !r) return r;
    firmware_log().debug("Waiting for voice");
    if (auto r = wait_ack(serial, erase_timeout); !r) return r;

    firmware_log().info("Programming voice");
    progress.set_status("Programming...");
    progress.set_busy(false);
    // Block k of D + 1 reports k / D; an image of one block reports 1 once.
    const std::size_t last_block = (image.size() - 1) / FLASH_BLOCK_SIZE;
    std::uint32_t address = VOICE_FLASH_BASE;
    for (std::size_t k = 0, offset = 0; offset < image.size(); ++k) {
        const auto block = image.subspan(offset, std::min(FLASH_BLOCK_SIZE, image.size() - offset));
        if (auto r = send_bootloader_command(serial, CMD_WRITE_MEMORY, timeout); !r) return r;
        const auto address_bytes = detail::big_endian32(address);
        if (auto r = write_all_deadline(serial, address_bytes, timeout); !r) return r;
        if (auto r = write_byte(serial, xor_of(address_bytes), timeout); !r) return r;
        if (auto r = wait_ack(serial, timeout); !r) return r;
        const auto length = static_cast<std::uint8_t>(block.size() - 1);
        if (auto r = write_byte(serial, length, timeout); !r) return r;
        if (auto r = write_all_deadline(serial, block, timeout); !r) return r;
        if (auto r = write_byte(serial, xor_of(block, length), timeout); !r) return r;
        if (auto r = wait_ack(serial, timeout); !r) return r;
        progress.set_progress(
            last_block == 0 ? 1.0f : static_cast<float>(k) / static_cast<float>(last_block));
        offset += block.size();
        address += static_cast<std::uint32_t>(block.size());
    }

    firmware_log().debug("Starting voice");
    return send_command(midi, UsbCommand::StartVoice, "StartVoice");
}

} // namespace drelko_core
