#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>

namespace tessaloop {

// The module path (and target) of the crash hook's records.
inline constexpr const char* PANIC_LOG_MODULE = "panic";

// Installs the process-wide crash hook and makes the calling thread the main thread.
//
// Every fatal error of any thread then ends up in one record at level error in the form
// "thread '{name}' panicked at '{message}': {file}:{line}", followed by a line feed and a
// stack trace when one could be taken. The name is "main" for the thread that installed the
// hook and "<unnamed>" for every other thread. Fatal errors are: util::fatal_error,
// std::terminate (an uncaught exception among others), qFatal (through the Qt message
// handler, which calls panic), and an exception that leaves a guarded thread body.
//
// After the record, the main thread ends the process with exit code 101. A thread running
// inside run_guarded unwinds and ends; the process goes on. Where unwinding is impossible (in
// std::terminate, in qFatal, on a thread the program did not start) the thread stays parked
// for the rest of the process's life instead.
void install_crash_hook();

// Reports a fatal error at a source location given as file and line, then ends the thread as
// described above, without unwinding it (its caller, inside qFatal, cannot be unwound). Without
// a file the location is that of the first caller in the stack trace with one.
[[noreturn]] void panic(std::string_view message, std::string_view file, std::uint32_t line);

// Runs the body of a thread the program starts: a fatal error or an exception that leaves the
// body is reported and ends the body; nothing leaves run_guarded. Exceptions are reported with
// `where` as their location, since their own throw site is no longer known.
void run_guarded(const std::function<void()>& body,
                 std::source_location where = std::source_location::current()) noexcept;

// Starts an unnamed thread with the default stack size, running `body` inside run_guarded,
// and detaches it at once. A thread that cannot be started is a fatal error of the caller.
void spawn_detached(std::function<void()> body,
                    std::source_location where = std::source_location::current());

} // namespace tessaloop
