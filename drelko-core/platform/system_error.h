#pragma once

// The operating system's own error codes and messages: errno and strerror on Linux,
// GetLastError and FormatMessage on Windows.

#include <string>

#include "drelko_core/update_error.h"

namespace drelko_core::platform {

// The calling thread's last error code.
int last_system_error();

// The kind of failure an error code stands for.
IoErrorKind kind_of_system_error(int code);

// The system's message for an error code, on one line.
std::string system_error_message(int code);

// The port error of an error code, with its kind and the system's message.
inline PortError os_port_error(int code) {
    return PortError{kind_of_system_error(code), code, system_error_message(code)};
}

} // namespace drelko_core::platform
