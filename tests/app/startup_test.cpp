// The program itself, started as a subprocess with a home folder of its own.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::read_file;

// Every run's log must begin with this line; the tests compare prefixes against it.
constexpr const char* FIRST_LINE = "INFO [tessaloop] Firmware version V1.6.1\n";
constexpr const char* TITLE = "Tamberly 6 Firmware Update";

// Each test gets its own home and runtime folders under a temporary folder. The log path follows
// from HOME, under .local/state.
class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(runtime);
        // Qt warns about a runtime folder whose permissions are other than 0700, and several tests
        // expect the program's output to stay empty.
        fs::permissions(runtime, fs::perms::owner_all);
    }

    // Starts the program; `as_unprivileged_user` runs it as "nobody" when the tests run as
    // root (for whom no file is read-only).
    std::unique_ptr<app_test::Subprocess> start(const std::string& platform,
                                                const std::string& display = "",
                                                bool as_unprivileged_user = false) {
        // The program gets only these variables, so nothing of the test run's own environment
        // reaches it. A test may replace path before calling start.
        std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "QT_QPA_PLATFORM=" + platform, "PATH=" + path};
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        std::vector<std::string> argv{TESSALOOP_EXECUTABLE};
        // Only root is switched to another user; any other user already cannot write a read-only
        // file.
        if (as_unprivileged_user && ::geteuid() == 0) {
            // Everything under temp is handed to uid and gid 65534 so that the switched program
            // can still create its folders and log. lchown changes links themselves rather than
            // their targets, and errors are ignored.
            for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
                (void)::lchown(entry.path().c_str(), 65534, 65534);
            (void)::chown(temp.path().c_str(), 65534, 65534);
            // setpriv switches the real and effective ids and drops the supplementary groups
            // before running the program.
            argv = {"/usr/bin/setpriv",  "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                    TESSALOOP_EXECUTABLE};
        }
        // The program's standard output and error land in output_path, which output() reads back.
        return std::make_unique<app_test::Subprocess>(argv, env, output_path);
    }

    // Waits up to 10 s for the log file to satisfy `done`.
    bool wait_for_log(const std::function<bool(const std::string&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The file is polled every 10 ms, and done sees its whole text each time, so it can test
        // for a line anywhere.
        while (!done(read_file(log_path))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::string output() { return read_file(output_path); }

    // Presses `keys` in the program's window through the X server's keyboard (xdotool), one
    // every 100 ms; true when all were sent.
    bool press_keys(const app_test::XServer& x_server, const std::vector<std::string>& keys) {
        // The anchored name matches only the exact title. windowfocus --sync waits until the
        // window has focus before any key is sent.
        std::vector<std::string> argv{"/usr/bin/xdotool", "search",    "--onlyvisible",
                                      "--name",           std::string("^") + TITLE + "$",
                                      "windowfocus",      "--sync",    "key",
                                      "--delay",          "100"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        app_test::Subprocess xdotool(argv, {"DISPLAY=" + x_server.display()},
                                     temp.path() / "xdotool.txt");
        // Success means xdotool exited with code 0 within 20 s.
        return xdotool.wait_for_exit(20s) == 0;
    }

    app_test::TempFolder temp;
    fs::path home = temp.path() / "home";
    fs::path runtime = temp.path() / "runtime";
    fs::path output_path = temp.path() / "output.txt";
    fs::path log_path = home / ".local/state/Windlemoor/Tamberly 6 Firmware Update.log";
    std::string path = "/usr/bin:/bin";
};

TEST_F(Startup, EveryRunStartsANewLogWithTheFirmwareVersion) {
    auto first = start("offscreen");
    ASSERT_TRUE(wait_for_log([](const std::string& log) { return !log.empty(); }));
    EXPECT_EQ(read_file(log_path).substr(0, std::string(FIRST_LINE).size()), FIRST_LINE);
    EXPECT_TRUE(first->running());
    first->kill();

    // The appended marker shows whether the second run truncated the file instead of appending to
    // it.
    std::ofstream(log_path, std::ios::app) << "TRACE [earlier] the first run's last line\n";
    auto second = start("offscreen");
    ASSERT_TRUE(wait_for_log([](const std::string& log) {
        return log.starts_with(FIRST_LINE) && log.find("[earlier]") == std::string::npos;
    })) << read_file(log_path);
    // The search starts after the first line, so a second version line would mean the earlier
    // run's records were kept.
    EXPECT_EQ(read_file(log_path).find("Firmware version", std::string(FIRST_LINE).size()),
              std::string::npos);
}

TEST_F(Startup, RunsWithoutALogWhenTheFileCannotBeWritten) {
    fs::create_directories(log_path.parent_path());
    app_test::write_file(log_path, "the run before\n");
    // The file becomes read-only. Under root the program runs as the unprivileged user, since root
    // could write it anyway.
    fs::permissions(log_path, fs::perms::owner_read | fs::perms::group_read);
    app_test::XServer x_server;

    auto program = start("xcb", x_server.display(), true);
    EXPECT_TRUE(x_server.wait_for_window(TITLE, 10s)) << output();
    EXPECT_TRUE(program->running());
    // The earlier content is untouched and the output stays empty, so the program runs silently
    // without a log.
    EXPECT_EQ(read_file(log_path), "the run before\n");
    EXPECT_EQ(output(), "");
}

TEST_F(Startup, ClosingTheWindowEndsTheProgramWithCodeZero) {
    app_test::XServer x_server;
    auto program = start("xcb", x_server.display());
    ASSERT_TRUE(x_server.wait_for_window(TITLE, 10s)) << output();
    // The log is read before closing so that its first line can be checked apart from any records
    // written while exiting.
    const std::string log_before = read_file(log_path);
    ASSERT_TRUE(x_server.close_window(TITLE));
    EXPECT_EQ(program->wait_for_exit(10s), 0) << output();
    EXPECT_TRUE(log_before.starts_with(FIRST_LINE)) << log_before;
    // A [panic] record anywhere would mean the program ended through a failure rather than a
    // normal close.
    EXPECT_EQ(read_file(log_path).find("[panic]"), std::string::npos) << read_file(log_path);
}

// A system without a web browser or an opener for web addresses (nothing on the PATH): the
// help panel's links change nothing, log nothing, and the window goes on answering.
TEST_F(Startup, LinksThatCannotBeOpenedLeaveNoTraceAndTheWindowAnswers) {
    fs::create_directories(temp.path() / "empty");
    // The PATH holds only an empty folder, so neither an opener nor a browser can be found.
    path = (temp.path() / "empty").string();
    app_test::XServer x_server;
    auto program = start("xcb", x_server.display());
    ASSERT_TRUE(x_server.wait_for_window(TITLE, 10s)) << output();
    // Without a synth the version check ends at once and the main page shows.
    ASSERT_TRUE(wait_for_log([](const std::string& log) {
        return log.find("Failed to open MIDI connection to check version") != std::string::npos;
    })) << read_file(log_path);
    const std::string log_before = read_file(log_path);

    // Help, Website, Release Notes; then Help again (closing the panel), and Exit.
    ASSERT_TRUE(press_keys(x_server, {"Tab", "space", "Tab", "space", "Tab", "space"}));
    // This sequence ends on Exit, so an exit code of 0 within 10 s shows that the window still
    // answered after the links.
    ASSERT_TRUE(press_keys(x_server, {"Tab", "space", "Tab", "Tab", "space"}));

    EXPECT_EQ(program->wait_for_exit(10s), 0) << "the window did not answer Exit";
    // Comparing with the log taken before the key presses shows that the links added no record.
    EXPECT_EQ(read_file(log_path), log_before);
    EXPECT_EQ(output(), "");
}

TEST_F(Startup, AFolderWhereTheLogFileShouldBeIsFatalAndReportedNowhere) {
    fs::create_directories(log_path);
    auto program = start("offscreen");
    // The program ends with code 101, the same code as the panic test below. The folder in the way
    // stays empty, and the output stays empty too.
    EXPECT_EQ(program->wait_for_exit(10s), 101);
    EXPECT_TRUE(fs::is_empty(log_path));
    EXPECT_EQ(output(), "");
}

TEST_F(Startup, AFailureAfterTheLoggerStartedEndsTheLogWithThePanicRecord) {
    // An unknown Qt platform makes the program fail after the logger has started.
    auto program = start("nonexistent");
    EXPECT_EQ(program->wait_for_exit(10s), 101);
    const std::string log = read_file(log_path);
    EXPECT_TRUE(log.starts_with(FIRST_LINE)) << log;
    const std::size_t panic = log.find("ERROR [panic] thread 'main' panicked at '");
    ASSERT_NE(panic, std::string::npos) << log;
    // Searching from just past the panic record, no later line may start with ERROR, WARN or INFO;
    // only these three levels are checked.
    EXPECT_EQ(log.find("\nERROR ", panic + 1), std::string::npos) << "the panic record is last";
    EXPECT_EQ(log.find("\nWARN ", panic + 1), std::string::npos) << "the panic record is last";
    EXPECT_EQ(log.find("\nINFO ", panic + 1), std::string::npos) << "the panic record is last";
    EXPECT_EQ(output(), "");
}

} // namespace
