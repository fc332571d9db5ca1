/*
 * Keeps one panic handler in an atomic, so any thread can install or read it, and reports fatal
 * errors through it.
 */
#include "util/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace util {
namespace {
std::atomic<PanicHandler> panic_handler{nullptr};
}

void set_panic_handler(PanicHandler handler) { panic_handler.store(handler); }

void fatal_error(std::string_view message, std::source_location where) {
    // If the handler returns, the error is still printed and the process aborts, so fatal_error
    // never returns.
    if (PanicHandler handler = panic_handler.load()) handler(message, where);
    std::fprintf(stderr, "fatal error at %s:%u: %.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
                 message.data());
    std::abort();
}

} // namespace util
