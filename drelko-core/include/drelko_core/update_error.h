#pragma once

#include <expected>
#include <string>
#include <utility>

namespace drelko_core {

// What the serial-port facility reports when a port operation fails.
struct PortError {
    enum class Kind {
        TimedOut,    // the port's own time-out passed without a byte
        Interrupted, // the call was interrupted and may simply be repeated
        NotFound,
        PermissionDenied,
        InvalidInput,
        Disconnected, // the device went away (hang-up, EIO, ENODEV)
        Other,
    };

    Kind kind = Kind::Other;
    int code = 0;        // the operating system's error code, 0 when there is none
    std::string message; // the system's message for that code, or the facility's description

    // One line naming the OS error code, the kind and the message.
    std::string debug_text() const;
};

const char* to_string(PortError::Kind kind);

// The engine's error value: the result of every device step that fails.
class UpdateError {
public:
    enum class Kind { ConnectionError = 0, DeviceNotFoundError = 1, IoError = 2, Timeout = 3 };

    static UpdateError connection_error() { return UpdateError(Kind::ConnectionError); }
    static UpdateError device_not_found() { return UpdateError(Kind::DeviceNotFoundError); }
    static UpdateError io_error(PortError error) { return UpdateError(std::move(error)); }
    static UpdateError timeout() { return UpdateError(Kind::Timeout); }

    Kind kind() const { return kind_; }
    // The port's error; meaningful only for Kind::IoError.
    const PortError& port_error() const { return port_error_; }

    friend bool operator==(const UpdateError& a, const UpdateError& b) {
        return a.kind_ == b.kind_ &&
               (a.kind_ != Kind::IoError || (a.port_error_.kind == b.port_error_.kind &&
                                             a.port_error_.code == b.port_error_.code));
    }

private:
    explicit UpdateError(Kind kind) : kind_(kind) {}
    explicit UpdateError(PortError error) : kind_(Kind::IoError), port_error_(std::move(error)) {}

    Kind kind_;
    PortError port_error_;
};

// The only text form of an UpdateError: "ConnectionError", "DeviceNotFoundError",
// "IoError(<port error>)" or "Timeout".
std::string to_debug_text(const UpdateError& error);

template <class T = void> using Result = std::expected<T, UpdateError>;

} // namespace drelko_core
