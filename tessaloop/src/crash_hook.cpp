#include "crash_hook.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cxxabi.h>
#include <fmt/format.h>

#include "drelko_core/log.h"
#include "util/fatal.h"

namespace tessaloop {
namespace {

// Thrown on a guarded thread after its fatal error has been reported; run_guarded catches it.
struct ThreadEnd {};

constexpr int PANIC_EXIT_CODE = 101;

std::atomic<std::thread::id> main_thread{};
thread_local bool running_guarded = false;
thread_local bool reporting = false;

bool on_main_thread() {
    return main_thread.load() == std::this_thread::get_id();
}

std::string_view thread_name() {
    return on_main_thread() ? "main" : "<unnamed>";
}

// The hook's own frames at the top of a trace: they have no source file (inlined into the
// hook's functions) or lie in the hook, in the Qt message handler that calls it or in the
// stack-trace library.
bool is_own_frame(std::string_view file) {
    return file.empty() || file.ends_with("crash_hook.cpp") ||
           file.ends_with("library_messages.cpp") || file.find("boost/stacktrace") != file.npos;
}

// The source location of the first frame below the hook's own frames that has one.
std::pair<std::string, std::uint32_t>
location_from_trace(const boost::stacktrace::stacktrace& trace) {
    for (const boost::stacktrace::frame& frame : trace) {
        std::string source = frame.source_file();
        if (is_own_frame(source)) continue;
        return {source, static_cast<std::uint32_t>(frame.source_line())};
    }
    return {"<unknown>", 0};
}

// The stack trace of the calling thread, without the crash hook's own frames; empty when no
// frame could be taken.
std::string stack_trace_text(const boost::stacktrace::stacktrace& trace) {
    std::string text;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : trace) {
        std::string file = frame.source_file();
        std::string name = frame.name();
        // Leading frames of the hook itself; unnamed ones without a file are inlined into it.
        if (index == 0 && (file.empty() ? name.empty() : is_own_frame(file))) continue;
        text += fmt::format("{:>2}: {}", index++, name.empty() ? "<unknown>" : name);
        if (!file.empty()) text += fmt::format("\n        at {}:{}", file, frame.source_line());
        text += '\n';
    }
    if (!text.empty()) text.pop_back();
    return text;
}

void write_record(std::string_view message, std::string_view file, std::uint32_t line,
                  const boost::stacktrace::stacktrace& trace) {
    std::string text =
        fmt::format("thread '{}' panicked at '{}': {}:{}", thread_name(), message, file, line);
    std::string trace_text = stack_trace_text(trace);
    if (!trace_text.empty()) text += "\n" + trace_text;
    drelko_core::log::get(PANIC_LOG_MODULE)->error(text);
}

// The message of the exception being handled.
std::string current_exception_message() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return "uncaught exception of type " +
               (type != nullptr ? boost::core::demangle(type->name()) : std::string("<unknown>"));
    }
}

[[noreturn]] void park_forever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

// Ends the thread after its fatal error was reported, by unwinding when `may_unwind`.
[[noreturn]] void end_thread(bool may_unwind) {
    if (on_main_thread()) std::_Exit(PANIC_EXIT_CODE);
    reporting = false;
    if (may_unwind && running_guarded) throw ThreadEnd{};
    park_forever();
}

// Marks the thread as reporting a fatal error; a fatal error while it reports one ends the
// thread at once, without a second record.
void begin_report() {
    if (reporting) end_thread(false);
    reporting = true;
}

// Writes the record of the fatal error being reported, then ends the thread. Without a file the
// location is that of the first frame below the hook's own frames that has one.
[[noreturn]] void write_and_end(std::string_view message, std::string_view file, std::uint32_t line,
                                bool may_unwind) {
    const boost::stacktrace::stacktrace trace;
    std::pair<std::string, std::uint32_t> found; // holds the text `file` then refers to
    if (file.empty()) {
        found = location_from_trace(trace);
        file = found.first;
        line = found.second;
    }
    write_record(message, file, line, trace);
    end_thread(may_unwind);
}

[[noreturn]] void report_and_end(std::string_view message, std::string_view file,
                                 std::uint32_t line, bool may_unwind) {
    begin_report();
    write_and_end(message, file, line, may_unwind);
}

void on_fatal_error(std::string_view message, const std::source_location& where) {
    report_and_end(message, where.file_name(), where.line(), true);
}

// std::terminate: report the exception in flight, if any, at the first frame with a source
// location below the hook's own frames (usually the throw site: an exception that nothing
// catches does not unwind the stack before std::terminate).
[[noreturn]] void on_terminate() {
    begin_report();
    std::string message = "std::terminate called without an active exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const ThreadEnd&) {
            end_thread(false); // already reported; it could not unwind
        } catch (...) {
            message = current_exception_message();
        }
    }
    write_and_end(message, {}, 0, false);
}

} // namespace

void install_crash_hook() {
    main_thread.store(std::this_thread::get_id());
    util::set_panic_handler(&on_fatal_error);
    std::set_terminate(&on_terminate);
}

void panic(std::string_view message, std::string_view file, std::uint32_t line) {
    report_and_end(message, file, line, false);
}

void run_guarded(const std::function<void()>& body, std::source_location where) noexcept {
    running_guarded = true;
    try {
        body();
    } catch (const ThreadEnd&) {
        // reported before it was thrown
    } catch (...) {
        reporting = true;
        write_record(current_exception_message(), where.file_name(), where.line(),
                     boost::stacktrace::stacktrace());
    }
    reporting = false;
    running_guarded = false;
}

void spawn_detached(std::function<void()> body, std::source_location where) {
    try {
        std::thread([body = std::move(body), where] { run_guarded(body, where); }).detach();
    } catch (const std::system_error& error) {
        util::fatal_error(fmt::format("failed to spawn thread: {}", error.what()), where);
    }
}

} // namespace tessaloop
