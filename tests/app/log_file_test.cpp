/*
 * Tests the log line formatter and the log file that the program starts. format_line runs
 * tessaloop::LogLineFormatter on a single spdlog message, and the LogLine test compares the result
 * byte for byte: level word, bracketed module and text, with no time stamp. The LogFile fixture
 * derives a file path under a temporary "state" folder that does not exist yet. Each test starts
 * the logger on that path, logs through drelko_core::log and reads the file back. TearDown passes
 * an empty sink list so that records logged after a test reach none of its files.
 */
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include "drelko_core/log.h"
#include "log_file.h"
#include "test_files.h"

namespace {

using app_test::read_file;
using app_test::TempFolder;
using app_test::write_file;

// Formats one record the way the file sink does, so the expected strings can be compared whole,
// line end included.
std::string format_line(spdlog::level::level_enum level, std::string_view module,
                        std::string_view text) {
    tessaloop::LogLineFormatter formatter;
    spdlog::memory_buf_t line;
    formatter.format(spdlog::details::log_msg(module, level, text), line);
    return std::string(line.data(), line.size());
}

// An embedded newline is kept as it is, so the panic case spans two lines, and an empty module
// name is written as <unnamed>.
TEST(LogLine, LevelWordModulePathAndTextWithoutTimeStamp) {
    struct Case {
        spdlog::level::level_enum level;
        std::string_view module, text, line;
    };
    const Case cases[] = {
        {spdlog::level::info, "tessaloop", "Firmware version V1.6.1",
         "INFO [tessaloop] Firmware version V1.6.1\n"},
        {spdlog::level::debug, "tessaloop", "Setting status to Connecting...",
         "DEBUG [tessaloop] Setting status to Connecting...\n"},
        {spdlog::level::err, "panic", "a\nb", "ERROR [panic] a\nb\n"},
        {spdlog::level::warn, "qt", "w", "WARN [qt] w\n"},
        {spdlog::level::trace, "drelko_core::serial_connection", "t",
         "TRACE [drelko_core::serial_connection] t\n"},
        {spdlog::level::info, "", "no module", "INFO [<unnamed>] no module\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_line(c.level, c.module, c.text), c.line);
}

class LogFile : public ::testing::Test {
  protected:
    void TearDown() override { drelko_core::log::set_sinks({}); }
    TempFolder temp;
    // The "state" folder is never created here; the tests rely on start_logger to create it and
    // the two folders below it.
    std::filesystem::path path = tessaloop::log_file_path(temp.path() / "state");
};

TEST_F(LogFile, CreatesTheFoldersAndWritesEachRecordAtOnce) {
    EXPECT_EQ(path, temp.path() / "state" / "Windlemoor" / "Tamberly 6 Firmware Update.log");
    ASSERT_TRUE(tessaloop::start_logger(path).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));

    drelko_core::log::get("tessaloop")->info("Firmware version {}", "V1.6.1");
    // The file is read straight after the call, with no flush asked, so this passes only if each
    // record reaches the file as soon as it is logged.
    EXPECT_EQ(read_file(path), "INFO [tessaloop] Firmware version V1.6.1\n"); // no flush asked
    drelko_core::log::get("drelko_core::midi_connection")->trace("x");
    EXPECT_EQ(read_file(path),
              "INFO [tessaloop] Firmware version V1.6.1\nTRACE [drelko_core::midi_connection] x\n");
}

// Records of several threads at once, some longer than a line buffer on the stack: each one
// reaches the file whole, on lines of its own, and none is lost.
TEST_F(LogFile, RecordsOfManyThreadsReachTheFileWhole) {
    ASSERT_TRUE(tessaloop::start_logger(path).has_value());
    // Every seventh record is far longer than a stack line buffer. For example, record 14 is
    // "t-14:" followed by 5000 x's because 14 % 7 == 0, while record 10 gets 10 % 90 = 10 x's.
    constexpr int THREADS = 4, RECORDS = 500;
    const auto text = [](int thread, int record) {
        return fmt::format("{}-{}:", thread, record) +
               std::string(static_cast<std::size_t>(record % 7 == 0 ? 5000 : record % 90), 'x');
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &text] {
            // Each thread logs under its own module name, thread<t>, which the reader below parses
            // back to tell the threads apart.
            const auto logger = drelko_core::log::get(fmt::format("thread{}", t));
            for (int r = 0; r < RECORDS; ++r)
                logger->trace(text(t, r));
        });
    for (auto& thread : threads)
        thread.join();

    std::istringstream file(read_file(path));
    std::vector<int> next(THREADS, 0);
    int lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        int t = -1, r = -1;
        // The %*d skips the thread number repeated in the text. Exactly two values must be filled,
        // so a torn or merged line fails here.
        ASSERT_EQ(std::sscanf(line.c_str(), "TRACE [thread%d] %*d-%d:", &t, &r), 2) << line;
        ASSERT_TRUE(t >= 0 && t < THREADS) << line;
        // The records of one thread come in the order it made them.
        ASSERT_EQ(r, next[static_cast<std::size_t>(t)]++) << line;
        // Rebuilding the whole expected line also checks the length of the x run, which the scan
        // alone does not.
        ASSERT_EQ(line, fmt::format("TRACE [thread{}] {}", t, text(t, r)));
    }
    // Together with the per-thread order, this total shows that every record arrived once.
    EXPECT_EQ(lines, THREADS * RECORDS);
}

TEST_F(LogFile, TruncatesTheLogOfTheRunBefore) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "INFO [tessaloop] the run before\n");
    ASSERT_TRUE(tessaloop::start_logger(path).has_value());
    drelko_core::log::get("tessaloop")->info("new");
    // The earlier run's line is gone, so starting the logger truncates the file rather than
    // appending to it.
    EXPECT_EQ(read_file(path), "INFO [tessaloop] new\n");
}

TEST_F(LogFile, UnopenableFileLosesTheRecordsQuietly) {
    // A link into a missing folder cannot be opened for writing, not even by root.
    std::filesystem::create_directories(path.parent_path());
    // The log path itself becomes a dangling link, so opening it for writing fails while its
    // folder exists.
    std::filesystem::create_symlink(temp.path() / "missing" / "file", path);
    // Start still succeeds here; the failure shows only later, when the records are dropped.
    ASSERT_TRUE(tessaloop::start_logger(path).has_value());
    drelko_core::log::get("tessaloop")->info("lost");
    drelko_core::log::get("tessaloop")->error("lost too");
    // Writing through the link creates neither the link's target nor its missing folder.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
}

TEST_F(LogFile, FolderInTheWayIsAStartError) {
    // The log path names a folder.
    std::filesystem::create_directories(path);
    // A folder at the file's own path makes start fail.
    EXPECT_FALSE(tessaloop::start_logger(path).has_value());
    std::filesystem::remove(path);
    // "Windlemoor" is a file.
    std::filesystem::remove(path.parent_path());
    // The "Windlemoor" folder is replaced by an empty file of the same name, so its child path
    // cannot be created.
    write_file(path.parent_path(), "");
    EXPECT_FALSE(tessaloop::start_logger(path).has_value());
    // A parent of "Windlemoor" is a file.
    const auto deep = tessaloop::log_file_path(path.parent_path() / "below");
    EXPECT_FALSE(tessaloop::start_logger(deep).has_value());
}

} // namespace
