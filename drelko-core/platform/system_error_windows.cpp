#include "system_error.h"

#include <windows.h>

namespace drelko_core::platform {

int last_system_error() {
    return static_cast<int>(GetLastError());
}

IoErrorKind kind_of_system_error(int code) {
    switch (static_cast<DWORD>(code)) {
    case ERROR_SEM_TIMEOUT:
        return IoErrorKind::TimedOut;
    case ERROR_OPERATION_ABORTED:
        return IoErrorKind::Interrupted;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return IoErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return IoErrorKind::PermissionDenied;
    case ERROR_INVALID_PARAMETER:
        return IoErrorKind::InvalidInput;
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return IoErrorKind::Disconnected;
    default:
        return IoErrorKind::Other;
    }
}

std::string system_error_message(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
    if (text != nullptr) LocalFree(text);
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(code) : message;
}

} // namespace drelko_core::platform
