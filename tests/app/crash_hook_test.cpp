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

std::string this_file() {
    return std::source_location::current().file_name();
}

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
// clang-format on

void throw_through_noexcept() noexcept {
    throw_runtime_error();
}

TEST(CrashHook, FatalErrorOnAStartedThreadEndsOnlyThatThread) {
    tessaloop::install_crash_hook();
    test_support::LogCapture capture;

    struct Case {
        std::function<void()> fail;
        std::string message;
        bool location_is_spawn_site; // exceptions lose their throw site
    };
    const Case cases[] = {
        {fail_with_fatal_error, "boom", false},
        {throw_runtime_error, "thrown", true},
        {[] { throw 42; }, "uncaught exception of type int", true},
    };
    for (const Case& c : cases) {
        capture.clear();
        std::promise<void> unwound;
        std::future<void> unwound_future = unwound.get_future();
        const std::uint32_t spawn_line = __LINE__ + 1;
        tessaloop::spawn_detached([&] {
            SignalOnUnwind guard{&unwound};
            c.fail();
        });
        ASSERT_EQ(unwound_future.wait_for(10s), std::future_status::ready) << c.message;

        // An exception unwinds the body before the guard reports it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (capture.records().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << c.message;
        EXPECT_EQ(records[0].level, spdlog::level::err);
        EXPECT_EQ(records[0].module_path, "panic");
        const std::uint32_t line = c.location_is_spawn_site ? spawn_line : FATAL_LINE;
        const std::string head = "thread '<unnamed>' panicked at '" + c.message +
                                 "': " + this_file() + ":" + std::to_string(line);
        EXPECT_EQ(records[0].text.substr(0, head.size()), head);
        // A stack trace follows on the next lines.
        EXPECT_GT(records[0].text.size(), head.size() + 1);
        EXPECT_EQ(records[0].text[head.size()], '\n');
    }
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
    const std::string head = "ERROR [panic] thread 'main' panicked at 'boom': " + this_file() +
                             ":" + std::to_string(FATAL_LINE) + "\n";
    const std::string record = panic_record();
    EXPECT_EQ(record.substr(0, head.size()), head);
    EXPECT_NE(record.find("die_with"), std::string::npos) << record; // the stack trace
    EXPECT_EQ(record.back(), '\n');
}

TEST_F(CrashHookOnMainThread, UncaughtExceptionIsReportedAtItsThrowSite) {
    EXPECT_EXIT(die_with(throw_through_noexcept), ::testing::ExitedWithCode(101), "");
    const std::string head = "ERROR [panic] thread 'main' panicked at 'thrown': " + this_file() +
                             ":" + std::to_string(THROW_LINE) + "\n";
    const std::string record = panic_record();
    EXPECT_EQ(record.substr(0, head.size()), head) << record;
}

TEST_F(CrashHookOnMainThread, QtFatalMessage) {
    EXPECT_EXIT(die_with([] { qFatal("no platform %d", 7); }), ::testing::ExitedWithCode(101), "");
    const std::string head = "ERROR [panic] thread 'main' panicked at 'no platform 7': ";
    const std::string record = panic_record();
    EXPECT_EQ(record.substr(0, head.size()), head) << record;
}

} // namespace
