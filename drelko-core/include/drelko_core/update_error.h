#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace drelko_core {

// What kind of failure the operating system reported for an I/O operation.
enum class IoErrorKind {
    TimedOut,    // the port's own time-out passed without a byte
    Interrupted, // the call was interrupted and may simply be repeated
    NotFound,
    PermissionDenied,
    InvalidInput,
    Disconnected, // the device went away (hang-up, EIO, ENODEV)
    Other,
};

const char* to_string(IoErrorKind kind);

// What the serial-port facility reports when a port operation fails.
struct PortError {
    using Kind = IoErrorKind;

    Kind kind = Kind::Other;
    int code = 0;        // the operating system's error code, 0 when there is none
    std::string message; // the system's message for that code, or the facility's description

    // One line: "os error <code>, kind <kind>: <message>", without the code part when the
    // failure has no system error code (a hang-up seen as end-of-file, a library refusal).
    std::string debug_text() const;
};

// What the file facility reports when an operation on a file of a drive fails.
struct FileError {
    using Kind = IoErrorKind;

    std::string operation; // what failed and on which file: "creating E:\firmware.uf2"
    Kind kind = Kind::Other;
    int code = 0;        // the operating system's error code (GetLastError, errno), 0 when
                         // the facility refused on its own (a file that is not a plain file)
    std::string message; // the system's message for that code, or the facility's description

    // One line: "<operation>: os error <code>, kind <kind>: <message>", without the code part
    // when there is no system error code.
    std::string debug_text() const;
};

// The engine's error value: the result of every device step that fails.
class UpdateError {
  public:
    enum class Kind { ConnectionError = 0, DeviceNotFoundError = 1, IoError = 2, Timeout = 3 };

    static UpdateError connection_error() { return UpdateError(Kind::ConnectionError); }
    static UpdateError device_not_found() { return UpdateError(Kind::DeviceNotFoundError); }
    static UpdateError io_error(PortError error) { return UpdateError(std::move(error)); }
    static UpdateError io_error(FileError error) { return UpdateError(std::move(error)); }
    static UpdateError timeout() { return UpdateError(Kind::Timeout); }

    Kind kind() const { return kind_; }
    // The I/O error of a Kind::IoError: a serial port's or a file's. port_error() answers an
    // empty PortError for every other error.
    bool is_file_error() const { return std::holds_alternative<FileError>(io_error_); }
    const PortError& port_error() const;
    const FileError& file_error() const; // only when is_file_error()

    friend bool operator==(const UpdateError& a, const UpdateError& b);

  private:
    explicit UpdateError(Kind kind) : kind_(kind) {}
    explicit UpdateError(PortError error) : kind_(Kind::IoError), io_error_(std::move(error)) {}
    explicit UpdateError(FileError error) : kind_(Kind::IoError), io_error_(std::move(error)) {}

    Kind kind_;
    std::variant<PortError, FileError> io_error_;
};

// The only text form of an UpdateError: "ConnectionError", "DeviceNotFoundError",
// "IoError(<port or file error>)" or "Timeout". Always one line.
std::string to_debug_text(const UpdateError& error);

template <class T = void> using Result = std::expected<T, UpdateError>;

} // namespace drelko_core
