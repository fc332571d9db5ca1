#include "serial_io.h"

#include <algorithm>

#include <windows.h>

#include "system_error.h"

namespace drelko_core::platform {
namespace {

// How long past its own time-out a write may stay with the driver before it is cancelled.
constexpr DWORD cancel_grace_ms = 250;

// Closes an event handle when leaving scope.
struct OwnedEvent {
    HANDLE value;
    explicit OwnedEvent(HANDLE event) : value(event) {}
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    ~OwnedEvent() {
        if (value != nullptr) CloseHandle(value);
    }
};

// Gives the port's writes a total time-out of `timeout_ms` and no time per byte. The read
// time-outs are kept as they are: the serial library sets them for its reads and sets them again
// only when they differ from what it last set. It also puts back the write time-out that it last
// set (none), so the write time-out is looked at before every write.
std::expected<void, PortError> set_write_timeout(HANDLE port, DWORD timeout_ms) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port, &timeouts))
        return std::unexpected(os_port_error(last_system_error()));
    if (timeouts.WriteTotalTimeoutConstant == timeout_ms &&
        timeouts.WriteTotalTimeoutMultiplier == 0)
        return {};
    timeouts.WriteTotalTimeoutConstant = timeout_ms;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    if (!SetCommTimeouts(port, &timeouts))
        return std::unexpected(os_port_error(last_system_error()));
    return {};
}

} // namespace

std::expected<std::size_t, PortError> overlapped_write_result(bool completed, unsigned long error,
                                                              unsigned long transferred) {
    // A driver that ends a write at its time-out reports the bytes that went out before it with
    // the time-out's error (ERROR_SEM_TIMEOUT, ERROR_TIMEOUT); a cancelled write, too. Those bytes
    // have left: report them, and the next write meets the error again if it lasts.
    if (transferred > 0) return static_cast<std::size_t>(transferred);
    if (completed) return std::unexpected(timed_out());
    if (error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT) return std::unexpected(timed_out());
    return std::unexpected(os_port_error(static_cast<int>(error)));
}

std::expected<std::size_t, PortError> write_within(void* port, std::span<const std::uint8_t> bytes,
                                                   std::chrono::milliseconds timeout) {
    if (bytes.empty()) return 0;
    // 0 would mean "no time-out" to the port.
    const DWORD timeout_ms = static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, MAXDWORD - cancel_grace_ms));
    if (auto set = set_write_timeout(port, timeout_ms); !set) return std::unexpected(set.error());

    OwnedEvent done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (done.value == nullptr) return std::unexpected(os_port_error(last_system_error()));
    OVERLAPPED write{};
    write.hEvent = done.value;
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!WriteFile(port, bytes.data(), count, nullptr, &write)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return overlapped_write_result(false, error, 0);
        // The port's time-out ends the write; this wait only bounds a driver that does not.
        if (WaitForSingleObject(done.value, timeout_ms + cancel_grace_ms) != WAIT_OBJECT_0) {
            // The write is waited for even so: its buffer and OVERLAPPED are in use until then.
            CancelIoEx(port, &write);
            DWORD transferred = 0;
            const bool completed = GetOverlappedResult(port, &write, &transferred, TRUE);
            const DWORD error = completed ? ERROR_SUCCESS : GetLastError();
            return overlapped_write_result(
                completed, error == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : error, transferred);
        }
    }
    DWORD transferred = 0;
    const bool completed = GetOverlappedResult(port, &write, &transferred, FALSE);
    return overlapped_write_result(completed, completed ? ERROR_SUCCESS : GetLastError(),
                                   transferred);
}

} // namespace drelko_core::platform
