#include "drelko_core/update_error.h"

#include <fmt/format.h>

namespace drelko_core {

const char* to_string(PortError::Kind kind) {
    switch (kind) {
    case PortError::Kind::TimedOut:
        return "TimedOut";
    case PortError::Kind::Interrupted:
        return "Interrupted";
    case PortError::Kind::NotFound:
        return "NotFound";
    case PortError::Kind::PermissionDenied:
        return "PermissionDenied";
    case PortError::Kind::InvalidInput:
        return "InvalidInput";
    case PortError::Kind::Disconnected:
        return "Disconnected";
    case PortError::Kind::Other:
        return "Other";
    }
    return "Other";
}

std::string PortError::debug_text() const {
    return fmt::format("os error {}, kind {}: {}", code, to_string(kind), message);
}

std::string to_debug_text(const UpdateError& error) {
    switch (error.kind()) {
    case UpdateError::Kind::ConnectionError:
        return "ConnectionError";
    case UpdateError::Kind::DeviceNotFoundError:
        return "DeviceNotFoundError";
    case UpdateError::Kind::IoError:
        return "IoError(" + error.port_error().debug_text() + ")";
    case UpdateError::Kind::Timeout:
        return "Timeout";
    }
    return "ConnectionError";
}

} // namespace drelko_core
