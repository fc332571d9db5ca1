#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>

#include "drelko_core/update_error.h"

namespace drelko_core::platform {

// Reads up to buffer.size() bytes from a serial port's descriptor: returns as soon as any byte
// is available; fails with TimedOut when none arrives within `timeout`, and with Disconnected
// when the device hung up (POLLHUP/POLLERR, end-of-file, EIO, ENODEV) instead of looking like a
// silent port. An interrupted wait is resumed. POSIX only.
std::expected<std::size_t, PortError> read_available(int fd, std::span<std::uint8_t> buffer,
                                                     std::chrono::milliseconds timeout);

// The port error of a read or write that got no byte through within its time-out.
PortError timed_out();

} // namespace drelko_core::platform
