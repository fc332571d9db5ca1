#pragma once

// What the board procedures share: their log target, the one-byte acknowledge wait and the
// byte orders of their protocol fields.

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>

#include <spdlog/logger.h>

#include "drelko_core/serial_connection.h"
#include "drelko_core/update_error.h"

namespace drelko_core::detail {

// The logger of the module "drelko_core::firmware_update".
spdlog::logger& firmware_log();

// Reads single bytes until one of `awaited` arrives and returns it. Each read gets the full
// `timeout` of its own; the wait's own clock is looked at only after a byte that is not
// awaited, so a stray byte arriving late can stretch the wait to about twice `timeout`.
Result<std::uint8_t> wait_for_byte(SerialConnection& serial,
                                   std::initializer_list<std::uint8_t> awaited,
                                   std::chrono::nanoseconds timeout);

inline std::array<std::uint8_t, 2> big_endian16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline std::array<std::uint8_t, 4> big_endian32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline std::array<std::uint8_t, 4> little_endian32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

} // namespace drelko_core::detail
