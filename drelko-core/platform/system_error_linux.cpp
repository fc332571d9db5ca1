/*
 * Maps errno values to IoErrorKind and to the system's text for them.
 */
#include "system_error.h"

#include <cerrno>
#include <cstring>

namespace drelko_core::platform {

int last_system_error() {
    return errno;
}

IoErrorKind kind_of_system_error(int code) {
    switch (code) {
    case ETIMEDOUT:
        return IoErrorKind::TimedOut;
    case EINTR:
        return IoErrorKind::Interrupted;
    case ENOENT:
        return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return IoErrorKind::PermissionDenied;
    case EINVAL:
        return IoErrorKind::InvalidInput;
    // read_available relies on these codes coming out as Disconnected when a device went away.
    case EIO:
    case ENODEV:
    case ENXIO:
    case EPIPE:
        return IoErrorKind::Disconnected;
    // Any code not listed, 0 included, is Other.
    default:
        return IoErrorKind::Other;
    }
}

std::string system_error_message(int code) {
    char buffer[256];
    // The GNU strerror_r: answers either the buffer or a static text.
    return ::strerror_r(code, buffer, sizeof buffer);
}

} // namespace drelko_core::platform
