// Web pages on Windows: the shell's handler for the address, through ShellExecuteW.
#include "web_pages.h"

#include <string>

#include <windows.h>

#include <shellapi.h>

namespace tessaloop {

bool open_web_page(std::string_view address) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, address.data(), static_cast<int>(address.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, address.data(), static_cast<int>(address.size()), wide.data(),
                        length);
    // The result is a pseudo-handle: above 32 when the system took the request.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace tessaloop
