#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <QtGlobal>
#include <gtest/gtest.h>

#include "crash_hook.h"
#include "drelko_core/log.h"
#include "library_messages.h"
#include "log_file.h"
#include "support/log_capture.h"
#include "test_files.h"
#include "util/fatal.h"

namespace {

using namespace std::chrono_literals;

// Source files are named from the project's top folder, whatever folder the build ran in.
const std::string THIS_FILE = "tests/app/crash_hook_test.cpp";

// Sets a promise when destroyed: shows that a thread's stack was unwound.
struct SignalOnUnwind {
    std::promise<void>* unwound;
    ~SignalOnUnwind() { unwound->set_value(); }
};

// clang-format off
constexpr std::uint32_t FATAL_LINE = __LINE__ + 1;
[[noreturn]] void fail_with_fatal_error() { util::fatal_error("boom"); }

constexpr std::uint32_t THROW_LINE = __LINE__ + 1;
void throw_runtime_error() { throw std::runtime_error("thrown"); }

constexpr std::uint32_t NOEXCEPT_LINE = __LINE__ + 1;
void throw_through_noexcept() noexcept { throw_runtime_error(); }
// clang-format on

// The record of a fatal error on a thread the program started; the text up to the location.
std::string expected_head(const std::string& message, std::uint32_t line) {
    return "thread '<unnamed>' panicked at '" + message + "': " + THIS_FILE + ":" +
           std::to_string(line);
}

void expect_one_panic_record(const test_support::LogCapture& capture, const std::string& head) {
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << head;
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].module_path, "panic");
    EXPECT_EQ(records[0].text.substr(0, head.size()), head);
    // A stack trace follows on the next lines.
    EXPECT_GT(records[0].text.size(), head.size() + 1);
    EXPECT_EQ(records[0].text[head.size()], '\n');
}

TEST(CrashHook, FatalErrorInAGuardedThreadBodyEndsOnlyThatBody) {
    tessaloop::install_crash_hook();
    test_support::LogCapture capture;

    struct Case {
        std::function<void()> fail;
        std::string message;
        bool located_at_the_guard; // an exception's throw site is gone once it is caught
    };
    const Case cases[] = {
        {fail_with_fatal_error, "boom", false},
        {throw_runtime_error, "thrown", true},
        {[] { throw 42; }, "uncaught exception of type int", true},
    };
    for (const Case& c : cases) {
        capture.clear();
        bool went_on = false;
        const std::uint32_t guard_line = __LINE__ + 2;
        std::thread([&] {
            tessaloop::run_guarded([&] {
                c.fail();
                went_on = true;
            });
        }).join();
        EXPECT_FALSE(went_on);
        expect_one_panic_record(
            capture, expected_head(c.message, c.located_at_the_guard ? guard_line : FATAL_LINE));
    }
}

TEST(CrashHook, AStartedThreadEndsByUnwindingAndTheProcessGoesOn) {
    tessaloop::install_crash_hook();
    test_support::LogCapture capture;
    std::promise<void> unwound;
    std::future<void> unwound_future = unwound.get_future();
    tessaloop::spawn_detached([&] {
        SignalOnUnwind guard{&unwound}; // its resources are released: the stack is unwound
        fail_with_fatal_error();
    });
    ASSERT_EQ(unwound_future.wait_for(10s), std::future_status::ready);
    expect_one_panic_record(capture, expected_head("boom", FATAL_LINE));
}

// Fatal errors of the main thread end the process with exit code 101 after the record.
class CrashHookOnMainThread : public ::testing::Test {
  protected:
    void die_with(void (*fail)()) {
        tessaloop::install_crash_hook();
        if (!tessaloop::start_logger(path)) std::_Exit(1);
        drelko_core::log::get("tessaloop")->info("before");
        tessaloop::route_library_messages();
        fail();
        drelko_core::log::get("tessaloop")->info("after");
        std::_Exit(0);
    }
    // The log from the crash hook's record on, which must be the last one.
    std::string panic_record() {
        const std::string log = app_test::read_file(path);
        EXPECT_EQ(log.find("INFO [tessaloop] before\n"), 0u);
        EXPECT_EQ(log.find("after"), std::string::npos);
        const std::size_t start = log.find("ERROR [panic] ");
        return start == std::string::npos ? std::string() : log.substr(start);
    }
    app_test::TempFolder temp;
    std::filesystem::path path = tessaloop::log_file_path(temp.path());
};

TEST_F(CrashHookOnMainThread, FatalError) {
    EXPECT_EXIT(die_with(fail_with_fatal_error), ::testing::ExitedWithCode(101), "");
    const std::string head = "ERROR [panic] thread 'main' panicked at 'boom': " + THIS_FILE +
                             ":" + std::to_string(FATAL_LINE) + "\n";
    const std::string record = panic_record();
    EXPECT_EQ(record.substr(0, head.size()), head);
    // The stack trace, with the source files named the same way.
    EXPECT_NE(record.find("die_with"), std::string::npos) << record;
    EXPECT_NE(record.find("\n        at " + THIS_FILE + ":"), std::string::npos) << record;
    EXPECT_EQ(record.find(SOURCE_DIR), std::string::npos) << record;
    EXPECT_EQ(record.back(), '\n');
}

TEST_F(CrashHookOnMainThread, UncaughtExceptionIsReportedWhereItWasThrown) {
    EXPECT_EXIT(die_with(throw_through_noexcept), ::testing::ExitedWithCode(101), "");
    // The first frame with a source location: the throw site, or (in instrumented builds,
    // which add frames without one) the function that called it.
    const std::string head = "ERROR [panic] thread 'main' panicked at 'thrown': " + THIS_FILE;
    const std::string record = panic_record();
    ASSERT_EQ(record.substr(0, head.size()), head) << record;
    const std::string line = record.substr(head.size(), record.find('\n') - head.size());
    EXPECT_TRUE(line == ":" + std::to_string(THROW_LINE) ||
                line == ":" + std::to_string(NOEXCEPT_LINE))
        << record;
}

TEST_F(CrashHookOnMainThread, QtFatalMessage) {
    EXPECT_EXIT(die_with([] { qFatal("no platform %d", 7); }), ::testing::ExitedWithCode(101), "");
    const std::string head = "ERROR [panic] thread 'main' panicked at 'no platform 7': ";
    const std::string record = panic_record();
    EXPECT_EQ(record.substr(0, head.size()), head) << record;
}

} // namespace
