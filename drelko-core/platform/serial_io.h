#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>

#include "drelko_core/update_error.h"

namespace drelko_core::platform {

// The port error of a read or write that got no byte through within its time-out.
inline PortError timed_out() {
    return PortError{PortError::Kind::TimedOut, 0, "Operation timed out"};
}

#ifndef _WIN32

// A serial port's descriptor, read and written without the serial library: its blocking read
// takes end-of-file for "no data yet", and each of its calls costs several diagnostic records.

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

#else

// A serial port's handle, written without the serial library: when the write time-out ends an
// overlapped write, libserialport 0.1.1's blocking write answers 0 and drops the count of the
// bytes that already went out, so a caller would send them again. The handle must have been
// opened for overlapped I/O, as the library opens it. Reads stay on the library.

// Writes as many of `bytes` as the port takes within `timeout` (the port's write time-out, set
// for this write; the read time-outs stay as they are): returns how many went out, also when
// the time-out or an error ended the write after some did; fails with TimedOut when not one
// byte went out in time, and with the system's error when the write failed before any did.
// Should the driver keep the write past its time-out, the write is cancelled a little later.
std::expected<std::size_t, PortError> write_within(void* port, std::span<const std::uint8_t> bytes,
                                                   std::chrono::milliseconds timeout);

// What a finished overlapped write comes to: `completed` and `error` as GetOverlappedResult
// answered (its result and GetLastError), `transferred` the count it gave. Any byte that went
// out is reported as written, whatever ended the write; with none, a time-out (ERROR_SEM_TIMEOUT,
// ERROR_TIMEOUT) is TimedOut and any other error is the system's.
std::expected<std::size_t, PortError> overlapped_write_result(bool completed, unsigned long error,
                                                              unsigned long transferred);

#endif

} // namespace drelko_core::platform
