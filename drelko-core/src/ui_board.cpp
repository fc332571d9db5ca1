// The UI board's update through the UI flasher on the serial link: a region count, then per
// region its offset and length, answered by the ready byte '1' once the flasher has erased it,
// then the region's bytes in blocks of at most 256, each answered by '1'. Numbers are 32-bit
// little-endian; there are no checksums and no refusal byte.

#include <cstdint>
#include <limits>

#include "board_common.h"
#include "drelko_core/firmware_update.h"
#include "util/fatal.h"

namespace drelko_core {

using detail::firmware_log;

Result<void> wait_ready(SerialConnection& serial, std::chrono::nanoseconds timeout) {
    auto byte = detail::wait_for_byte(serial, {UI_READY_BYTE}, timeout);
    if (!byte) return std::unexpected(std::move(byte.error()));
    return {};
}

Result<void> update_ui_board(std::span<const FlashRegion> regions, SerialConnection& serial,
                             UpdateProgress& progress, std::chrono::nanoseconds timeout,
                             std::chrono::nanoseconds erase_timeout) {
    // The count and each length go out as 32 bits; a longer value would be cut short on the
    // wire and the flasher would take the rest of the data for the next header.
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (regions.size() > limit)
        util::fatal_error("more UI flash regions than a 32-bit count holds");
    std::uint64_t total = 0;
    for (const FlashRegion& region : regions) {
        if (region.data.size() > limit)
            util::fatal_error("a UI flash region of 2^32 bytes or more");
        total += region.data.size();
    }

    firmware_log().info("Connecting to UI");
    progress.set_status("Connecting...");
    progress.set_progress(0.0f);
    progress.set_busy(true);

    const auto write_u32 = [&](std::uint32_t value) {
        return write_all_deadline(serial, detail::little_endian32(value), timeout);
    };

    if (auto r = wait_ready(serial, timeout); !r) return r;
    firmware_log().info("Erasing UI");
    progress.set_status("Erasing...");
    if (auto r = write_u32(static_cast<std::uint32_t>(regions.size())); !r) return r;

    // Progress counts 256-byte blocks of the total; short last blocks of the regions can carry
    // it slightly past 1 before the final report.
    const auto blocks_in_total =
        static_cast<float>((total + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE);
    std::uint64_t blocks_sent = 0;
    for (const FlashRegion& region : regions) {
        if (auto r = write_u32(region.offset); !r) return r;
        if (auto r = write_u32(static_cast<std::uint32_t>(region.data.size())); !r) return r;
        firmware_log().debug("Waiting for UI");
        if (auto r = wait_ready(serial, erase_timeout); !r) return r;
        firmware_log().info("Programming UI");
        progress.set_status("Programming...");
        progress.set_busy(false);
        for (std::size_t offset = 0; offset < region.data.size(); offset += FLASH_BLOCK_SIZE) {
            const auto block = region.data.subspan(
                offset, std::min(FLASH_BLOCK_SIZE, region.data.size() - offset));
            if (auto r = write_all_deadline(serial, block, timeout); !r) return r;
            if (auto r = wait_ready(serial, timeout); !r) return r;
            ++blocks_sent;
            progress.set_progress(static_cast<float>(blocks_sent) / blocks_in_total);
        }
    }
    progress.set_progress(1.0f);
    return {};
}

} // namespace drelko_core
