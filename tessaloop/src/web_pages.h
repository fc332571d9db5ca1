#pragma once

#include <string_view>

namespace tessaloop {

// Asks the system to open `address` with its default handler for web addresses (the user's web
// browser), without a console window, and returns once the system has taken the request or
// refused it: true when it took it. Nothing is shown or logged either way. On Linux the handler
// is xdg-open, found on the PATH; on Windows, the shell's handler for the address's scheme.
bool open_web_page(std::string_view address);

} // namespace tessaloop
