/*
 * Reads a serial port's descriptor under a deadline: poll() waits for data with the time left,
 * then one read() takes whatever is there. Hang-ups told by poll events or end-of-file become
 * Disconnected, other error codes go through os_port_error, and a deadline reached with no byte is
 * timed_out().
 */
#include "serial_read.h"

#include <cerrno>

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

} // namespace

std::expected<std::size_t, PortError> read_available(int fd, std::span<std::uint8_t> buffer,
                                                     std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // An empty buffer returns 0 at once, since a read of zero bytes would look like end-of-file.
    if (buffer.empty()) return 0;
    const auto end = Clock::now() + timeout;
    while (true) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of 0 ms, which would return at once
        // and spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return std::unexpected(timed_out());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_port_error(errno));
        }
        if (ready == 0) continue; // the loop's head reports the time-out
        if ((entry.revents & POLLNVAL) != 0) return std::unexpected(os_port_error(EBADF));
        if ((entry.revents & POLLIN) == 0) // POLLHUP or POLLERR and nothing left to read
            return std::unexpected(hung_up((entry.revents & POLLERR) != 0
                                               ? "poll reported POLLERR"
                                               : "poll reported POLLHUP"));

        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return std::unexpected(hung_up("end of file"));
        const int code = errno;
        // EAGAIN means the data poll saw was gone by the time of the read; the loop polls again
        // with the time left.
        if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) continue;
        return std::unexpected(os_port_error(code)); // EIO, ENODEV, ENXIO: Disconnected
    }
}

} // namespace drelko_core::platform
