#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "drelko_core/midi_connection.h"
#include "drelko_core/platform/facilities.h"
#include "drelko_core/serial_connection.h"
#include "drelko_core/update_error.h"
#include "drelko_core/update_progress.h"

namespace drelko_core {

using Image = std::span<const std::uint8_t>;

// Deadlines, and who owns them:
// - every single port read or write blocks at most SERIAL_PORT_TIMEOUT (the port's own);
// - each protocol step gets the caller's `timeout` (the application gives 10 s);
// - the acknowledge after the voice board's erase and the ready byte after each UI region
//   header get `erase_timeout`, ERASE_TIMEOUT (20 s) in production, whatever the caller's;
// - retries exist only in the drive scan (`attempts`, `pause`) and in the application's
//   connection attempts.
inline constexpr std::chrono::seconds ERASE_TIMEOUT{20};
inline constexpr std::size_t FLASH_BLOCK_SIZE = 256;

// USB board
Result<void> update_usb_board(Image image, UpdateProgress& progress, std::uint64_t attempts,
                              std::chrono::nanoseconds pause,
                              const platform::Facilities& os = platform::system_facilities());
bool is_uf2_drive(const std::filesystem::path& root,
                  platform::FileFacility& files = platform::system_file_facility());
// Creates firmware.uf2 in `root`, writes the image, has the system write it through to the
// device and closes it. Once every byte was handed over, a failing flush or close is logged
// and is no failure: the boot ROM restarts as soon as the last block arrives.
Result<void> write_uf2_file(Image image, const std::filesystem::path& root,
                            platform::FileFacility& files = platform::system_file_facility());

// Voice board (STM32 system bootloader)
inline constexpr std::uint8_t BOOTLOADER_SYNC = 0x7F;
inline constexpr std::uint8_t BOOTLOADER_ACK = 0x79;
inline constexpr std::uint8_t BOOTLOADER_NACK = 0x1F;
inline constexpr std::uint8_t CMD_EXTENDED_ERASE = 0x44;
inline constexpr std::uint8_t CMD_WRITE_MEMORY = 0x31;
inline constexpr std::uint32_t VOICE_ERASE_PAGE_SIZE = 0x20000;
inline constexpr std::uint32_t VOICE_FLASH_BASE = 0x08000000;

Result<void> update_voice_board(Image image, MidiConnection& midi, SerialConnection& serial,
                                UpdateProgress& progress, std::chrono::nanoseconds timeout,
                                std::chrono::nanoseconds erase_timeout = ERASE_TIMEOUT);
Result<void> wait_ack(SerialConnection& serial, std::chrono::nanoseconds timeout);
Result<void> send_bootloader_command(SerialConnection& serial, std::uint8_t command,
                                     std::chrono::nanoseconds timeout);

// UI board (UI flasher)
inline constexpr std::uint8_t UI_READY_BYTE = 0x31;

struct FlashRegion {
    std::uint32_t offset = 0;
    Image data;
};

Result<void> update_ui_board(std::span<const FlashRegion> regions, SerialConnection& serial,
                             UpdateProgress& progress, std::chrono::nanoseconds timeout,
                             std::chrono::nanoseconds erase_timeout = ERASE_TIMEOUT);
Result<void> wait_ready(SerialConnection& serial, std::chrono::nanoseconds timeout);

} // namespace drelko_core
