/*
 * Maps Windows error codes to IoErrorKind and to the system's message text, converted to UTF-8.
 */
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
    // The system's message in UTF-16, made UTF-8 like every other text of the log; its line
    // breaks are folded where the one-line debug text is made.
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates `text` itself, which LocalFree must release;
    // language 0 lets the system pick; the answer is the length in UTF-16 units without the
    // terminator, 0 on failure.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        // The first call only measures; giving the length explicitly means no terminator is
        // converted, so the string holds just the text.
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        if (size > 0) {
            message.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size,
                                nullptr, nullptr);
        }
    }
    if (text != nullptr) LocalFree(text);
    // System messages end in a line break; trailing spaces, CR and LF are dropped.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                                message.back() == '\n'))
        message.pop_back();
    // An unknown code or a failed conversion still yields text, e.g. "Windows error 1234".
    return message.empty() ? "Windows error " + std::to_string(code) : message;
}

} // namespace drelko_core::platform
