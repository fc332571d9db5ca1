// Web pages on Windows: the shell's handler for the address, through ShellExecuteExW, told
// to show no error box and no "open with" chooser of its own when no handler takes it.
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
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = wide.c_str();
    request.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&request) != FALSE;
}

} // namespace tessaloop
