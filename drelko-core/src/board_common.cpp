/*
 * Holds the firmware-update logger and a wait that reads a serial connection byte by byte until
 * one of the awaited values arrives.
 */
#include "board_common.h"

#include <algorithm>

#include "drelko_core/log.h"

namespace drelko_core::detail {

spdlog::logger& firmware_log() {
    // Looked up once, on the first call; later calls reuse it.
    static const std::shared_ptr<spdlog::logger> logger = log::get("drelko_core::firmware_update");
    return *logger;
}

Result<std::uint8_t> wait_for_byte(SerialConnection& serial,
                                   std::initializer_list<std::uint8_t> awaited,
                                   std::chrono::nanoseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::uint8_t byte = 0;
        if (auto read = read_exact_deadline(serial, std::span(&byte, 1), timeout); !read)
            return std::unexpected(std::move(read.error()));
        // Other bytes are dropped; after each, the time since start is checked, so a steady stream
        // of them still ends in a time-out.
        if (std::ranges::find(awaited, byte) != awaited.end()) return byte;
        if (std::chrono::steady_clock::now() - start >= timeout)
            return std::unexpected(UpdateError::timeout());
    }
}

} // namespace drelko_core::detail
