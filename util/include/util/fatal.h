#pragma once

#include <source_location>
#include <string_view>

namespace util {

// Receives every fatal error of the program. The crash hook installs one that logs the error
// and ends the thread (or, on the UI thread, the process); it does not return.
using PanicHandler = void (*)(std::string_view message, const std::source_location& where);

void set_panic_handler(PanicHandler handler);

// A programming error or an unrecoverable failure: hands it to the panic handler. Without a
// handler, or if the handler returns, the message goes to standard error and the process aborts.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

} // namespace util
