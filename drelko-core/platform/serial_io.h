#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>

#include "drelko_core/update_error.h"

namespace drelko_core::platform {

// A serial port's descriptor, read and written without the serial library: its blocking read
// takes end-of-file for "no data yet", and each of its calls costs several diagnostic records.
// POSIX only.

// Sets the flags of a port's descriptor as the serial library left it (open with O_NONBLOCK
// only): non-blocking, so that no read or write waits but in poll(), and close-on-exec, so that
// no program the updater starts holds the port.
std::expected<void, PortError> set_port_descriptor_flags(int fd);

// Reads up to buffer.size() bytes from a serial port's descriptor: returns as soon as any byte
// is available; fails with TimedOut when none arrives within `timeout`, and with Disconnected
// when the device hung up (POLLHUP/POLLERR, end-of-file, EIO, ENODEV) instead of looking like a
// silent port. An interrupted wait is resumed.
std::expected<std::size_t, PortError> read_available(int fd, std::span<std::uint8_t> buffer,
                                                     std::chrono::milliseconds timeout);

// Writes as many of `bytes` as the port takes within `timeout`: all of them unless time runs
// out; fails with TimedOut when not one byte went out, and with Disconnected when the device
// hung up.
std::expected<std::size_t, PortError> write_within(int fd, std::span<const std::uint8_t> bytes,
                                                   std::chrono::milliseconds timeout);

// The port error of a read or write that got no byte through within its time-out.
PortError timed_out();

} // namespace drelko_core::platform
