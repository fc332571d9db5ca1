/*
 * Reads and writes a serial port's descriptor directly with poll() and non-blocking read() and
 * write(), each bounded by a deadline on the steady clock. The descriptor must first be made
 * non-blocking by set_port_descriptor_flags, or a read or write could wait outside poll() past its
 * time-out. Failures become PortError values: hang-ups told by poll events or end-of-file are
 * Disconnected, system error codes go through os_port_error, and a deadline reached with nothing
 * moved is timed_out().
 */
#include "serial_io.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "system_error.h"

namespace drelko_core::platform {
namespace {

// A hang-up that the system told by an event, not by an error code.
PortError hung_up(const char* how) {
    return PortError{PortError::Kind::Disconnected, 0,
                     std::string("the device hung up (") + how + ")"};
}

using Clock = std::chrono::steady_clock;

} // namespace

// Each flag word is read and written back with one bit added, so the other flags stay; status
// flags (O_NONBLOCK) and descriptor flags (FD_CLOEXEC) are separate words with their own fcntl
// commands.
std::expected<void, PortError> set_port_descriptor_flags(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) < 0)
        return std::unexpected(os_port_error(errno));
    const int descriptor = ::fcntl(fd, F_GETFD);
    if (descriptor < 0 || ::fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) < 0)
        return std::unexpected(os_port_error(errno));
    return {};
}

std::expected<std::size_t, PortError> read_available(int fd, std::span<std::uint8_t> buffer,
                                                     std::chrono::milliseconds timeout) {
    // A zero-length read would answer 0, which below means end-of-file, so an empty buffer returns
    // at once.
    if (buffer.empty()) return 0;
    const auto end = Clock::now() + timeout;
    while (true) {
        // Rounded up so that a fraction of a millisecond left still polls: 0.4 ms left gives a 1
        // ms wait, not a 0 ms poll that returns at once and spins.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return std::unexpected(timed_out());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_port_error(errno));
        }
        if (ready == 0) continue; // the loop's head reports the time-out
        // POLLNVAL means the descriptor is not open.
        if ((entry.revents & POLLNVAL) != 0) return std::unexpected(os_port_error(EBADF));
        if ((entry.revents & POLLIN) == 0) // POLLHUP or POLLERR and nothing left to read
            return std::unexpected(hung_up((entry.revents & POLLERR) != 0
                                               ? "poll reported POLLERR"
                                               : "poll reported POLLHUP"));

        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return std::unexpected(hung_up("end of file"));
        const int code = errno;
        if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) continue;
        return std::unexpected(os_port_error(code)); // EIO, ENODEV, ENXIO: Disconnected
    }
}

std::expected<std::size_t, PortError> write_within(int fd, std::span<const std::uint8_t> bytes,
                                                   std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Write first: there is room in the usual case, and then no wait is needed.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // Partial writes add up; the next pass writes the rest, starting at `written`.
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            if (code != EAGAIN && code != EWOULDBLOCK) {
                if (written > 0) return written; // the next write meets the error again
                return std::unexpected(os_port_error(code));
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        // Time ran out: leave with the bytes sent so far, e.g. 4 of 10 when the port took 4 and
        // then stayed full.
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_port_error(errno));
        }
        if (ready == 0) break;
        if ((entry.revents & POLLNVAL) != 0) return std::unexpected(os_port_error(EBADF));
        if ((entry.revents & POLLOUT) == 0)
            return std::unexpected(hung_up((entry.revents & POLLERR) != 0
                                               ? "poll reported POLLERR"
                                               : "poll reported POLLHUP"));
    }
    // An empty span never enters the loop and returns 0; otherwise nothing sent by the deadline is
    // TimedOut.
    if (written == 0 && !bytes.empty()) return std::unexpected(timed_out());
    return written;
}

} // namespace drelko_core::platform
