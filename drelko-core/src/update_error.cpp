/*
 * Renders port, file and update errors as one-line debug texts and defines when two UpdateErrors
 * are equal. For an IoError, equality needs the same alternative, kind and OS code, while the
 * message text is ignored.
 */
#include "drelko_core/update_error.h"

#include <fmt/format.h>

namespace drelko_core {
namespace {

// A system message can span lines (some Windows messages do); the debug text is one line.
std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool in_break = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            in_break = true;
            continue;
        }
        // A run of CR and LF becomes one space, with none at the start, none after an existing
        // space and none at the end. For example, "a\r\n\r\nb" gives "a b" and "Denied.\r\n" gives
        // "Denied.".
        if (in_break && !line.empty() && line.back() != ' ') line += ' ';
        in_break = false;
        line += c;
    }
    return line;
}

std::string system_error_text(int code, IoErrorKind kind, const std::string& message) {
    // A code of 0 drops the OS part, so kind TimedOut with message "x" gives "kind TimedOut: x".
    if (code == 0) return one_line(fmt::format("kind {}: {}", to_string(kind), message));
    return one_line(fmt::format("os error {}, kind {}: {}", code, to_string(kind), message));
}

} // namespace

const char* to_string(IoErrorKind kind) {
    switch (kind) {
    case IoErrorKind::TimedOut:
        return "TimedOut";
    case IoErrorKind::Interrupted:
        return "Interrupted";
    case IoErrorKind::NotFound:
        return "NotFound";
    case IoErrorKind::PermissionDenied:
        return "PermissionDenied";
    case IoErrorKind::InvalidInput:
        return "InvalidInput";
    case IoErrorKind::Disconnected:
        return "Disconnected";
    case IoErrorKind::Other:
        return "Other";
    }
    // A value outside the named enumerators still yields "Other".
    return "Other";
}

std::string PortError::debug_text() const {
    return system_error_text(code, kind, message);
}

std::string FileError::debug_text() const {
    return one_line(operation) + ": " + system_error_text(code, kind, message);
}

const PortError& UpdateError::port_error() const {
    // Any error that is not a port error gets a default PortError. It is held in a static, so the
    // returned reference stays valid.
    static const PortError none;
    const auto* port = std::get_if<PortError>(&io_error_);
    return port != nullptr ? *port : none;
}

const FileError& UpdateError::file_error() const {
    // std::get throws bad_variant_access unless a FileError is held, so callers check
    // is_file_error first.
    return std::get<FileError>(io_error_);
}

bool operator==(const UpdateError& a, const UpdateError& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ != UpdateError::Kind::IoError) return true;
    // Matching indexes are what let std::get in the visitor succeed.
    if (a.io_error_.index() != b.io_error_.index()) return false;
    return std::visit(
        [&](const auto& error) {
            const auto& other = std::get<std::decay_t<decltype(error)>>(b.io_error_);
            return error.kind == other.kind && error.code == other.code;
        },
        a.io_error_);
}

std::string to_debug_text(const UpdateError& error) {
    switch (error.kind()) {
    case UpdateError::Kind::ConnectionError:
        return "ConnectionError";
    case UpdateError::Kind::DeviceNotFoundError:
        return "DeviceNotFoundError";
    case UpdateError::Kind::IoError:
        if (error.is_file_error()) return "IoError(" + error.file_error().debug_text() + ")";
        return "IoError(" + error.port_error().debug_text() + ")";
    case UpdateError::Kind::Timeout:
        return "Timeout";
    }
    // An unlisted kind falls back to this text.
    return "ConnectionError";
}

} // namespace drelko_core
