// The help panel's links, pressed in a child process whose PATH holds only the folder `bin`,
// where the recording opener (recording_opener.cpp) stands as xdg-open.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "button_handlers.h"
#include "drelko_core/log.h"
#include "drelko_core/midi_connection.h"
#include "drelko_core/serial_connection.h"
#include "library_messages.h"
#include "log_file.h"
#include "sim/jack_server.h"
#include "sim/jack_synth.h"
#include "synth/serial_device.h"
#include "test_files.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaloop::ui::UpdaterState;

// What the recording opener wrote about one start.
struct Opening {
    pid_t pid = -1;
    std::string address;
    bool leads_its_session = false;
    std::string blocked;                    // the signals' numbers, each after a space
    std::string ignored;                    // the same
    std::map<int, std::string> descriptors; // number → target
};

class LinkButtons : public app_test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        fs::create_directories(bin);
        fs::create_directories(opened);
        fs::create_symlink(RECORDING_OPENER, bin / "xdg-open");
    }

    static constexpr const char* LAST_RECORD = "before the links";

    void expect_nothing_logged_after_the_last_record() {
        const std::string log = app_test::read_file(log_path);
        EXPECT_TRUE(log.ends_with(std::string("INFO [tessaloop] ") + LAST_RECORD + "\n")) << log;
    }

    // In the child: the opener is the one in `bin`, the log is started with one record (so the
    // file is open), and the window's links and Exit work as in the program.
    void set_up_the_child() {
        ::setenv("PATH", bin.c_str(), 1);
        ::setenv("OPENER_RECORDS", opened.c_str(), 1);
        ::unsetenv("BROWSER");
        ::unsetenv("DEFAULT_BROWSER");
        if (!tessaloop::start_logger(log_path)) std::_Exit(1);
        tessaloop::route_library_messages(); // Qt's messages go to the log, as in main
        drelko_core::log::get("tessaloop")->info(LAST_RECORD);
        tessaloop::install_handlers(*window, handle, [](auto) {});
    }

    // Presses both links in state `state`.
    void press_links(UpdaterState state) {
        window->state = state;
        window->website_clicked.raise();
        window->release_notes_clicked.raise();
    }

    // Presses Exit, which ends the child with code 0 only if the window still answers.
    [[noreturn]] void exit_through_the_window() {
        window->state = UpdaterState::Idle;
        window->exit_clicked.raise();
        std::_Exit(2);
    }

    // What the recording opener wrote, once it has run `count` times (empty after 10 s).
    std::vector<Opening> wait_for_openings(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::vector<Opening> openings;
            for (const auto& entry : fs::directory_iterator(opened)) {
                if (entry.path().has_extension()) continue; // .part, .end
                std::istringstream lines(app_test::read_file(entry.path()));
                Opening& opening = openings.emplace_back();
                opening.pid = std::stoi(entry.path().filename().string());
                std::getline(lines, opening.address);
                std::string line;
                while (std::getline(lines, line)) {
                    std::istringstream words(line);
                    std::string key;
                    words >> key;
                    if (key == "session") {
                        opening.leads_its_session = line == "session leader";
                    } else if (key == "blocked") {
                        std::getline(words, opening.blocked);
                    } else if (key == "ignored") {
                        std::getline(words, opening.ignored);
                    } else if (key == "fd") {
                        int fd = -1;
                        std::string target;
                        words >> fd;
                        std::getline(words >> std::ws, target);
                        opening.descriptors[fd] = target;
                    }
                }
            }
            if (openings.size() >= count) return openings;
            if (std::chrono::steady_clock::now() > deadline) return {};
            std::this_thread::sleep_for(10ms);
        }
    }

    app_test::TempFolder temp;
    fs::path bin = temp.path() / "bin";
    fs::path opened = temp.path() / "opened";
    fs::path log_path = tessaloop::log_file_path(temp.path());
};

TEST_F(LinkButtons, OpenTheMakersPagesWithTheSystemsOpenerInAnyState) {
    EXPECT_EXIT(
        {
            set_up_the_child();
            press_links(UpdaterState::Updating);
            exit_through_the_window();
        },
        ::testing::ExitedWithCode(0), "");

    std::set<std::string> addresses;
    for (const auto& opening : wait_for_openings(2))
        addresses.insert(opening.address);
    EXPECT_EQ(addresses, (std::set<std::string>{"https://windlemoor.com/",
                                                "https://windlemoor.com/tamberly-6/firmware"}));
    expect_nothing_logged_after_the_last_record();
}

// A press hands the address over and returns; the opener (which may run as long as the
// browser) runs on, and once it ends it is reaped: no zombie is left behind.
TEST_F(LinkButtons, APressReturnsWhileTheOpenerRunsAndTheEndedOpenerIsReaped) {
    const fs::path release = temp.path() / "release";
    constexpr int OPENER_LEFT_AS_A_ZOMBIE = 3;
    EXPECT_EXIT(
        {
            set_up_the_child();
            ::setenv("OPENER_HOLD", release.c_str(), 1);
            window->website_clicked.raise();
            app_test::write_file(release, "");
            const auto openings = wait_for_openings(1);
            if (openings.empty()) std::_Exit(1);
            // The opener ends once released; the program's child until it is reaped.
            const fs::path process = "/proc/" + std::to_string(openings[0].pid);
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (fs::exists(process) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            std::_Exit(fs::exists(process) ? OPENER_LEFT_AS_A_ZOMBIE : 0);
        },
        ::testing::ExitedWithCode(0), "");

    const auto openings = wait_for_openings(1);
    ASSERT_EQ(openings.size(), 1u);
    EXPECT_EQ(openings[0].address, "https://windlemoor.com/");
    EXPECT_EQ(app_test::read_file(opened / (std::to_string(openings[0].pid) + ".end")), "released")
        << "the press returned only once the opener had ended";
}

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Where the fake sysfs tree lives: inside the private /dev, so that nothing is left behind.
const fs::path SYS_ROOT = "/dev/.sysfs";

// In a child process: ends it, saying why.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(3);
}

// In a child process: runs `press` while the process holds what the program holds during an
// update: a file opened the way libraries open theirs (without close-on-exec), a MIDI connection
// to the synth on `server`, and, with `with_serial_port`, the synth's serial port. Everything is
// closed again before it returns.
void hold_the_synths_ports_while(const sim::JackServer& server, bool with_serial_port,
                                 const std::function<void()>& press) {
    std::optional<synth::SerialDevice> port_device;
    std::optional<drelko_core::SerialConnection> serial;
    if (with_serial_port) {
        if (auto error = synth::make_private_dev(SYS_ROOT)) give_up(*error);
        port_device.emplace(SYS_ROOT);
        if (auto error = port_device->appear()) give_up(*error);
        auto connected = drelko_core::connect_serial();
        if (!connected) give_up(to_debug_text(connected.error()));
        serial.emplace(std::move(*connected));
    }
    server.make_default();
    sim::JackSynth synth(server.name());
    if (!synth.error().empty()) give_up(synth.error());
    auto midi = drelko_core::open_midi_connection({});
    if (!midi) give_up(to_debug_text(midi.error()));
    const int file = ::open("/proc/self/status", O_RDONLY);
    if (file < 0) give_up(failure("open"));
    press();
    ::close(file);
    // The JACK clients close here, so that the server can end at once.
}

// Whatever the program has open when a link is pressed, the opener gets standard input, output
// and error only: not the log file, not the synth's serial port (the pseudo-terminal dressed as
// it, the way the end-to-end runs do it; needs root), not the sockets of a MIDI connection on a
// JACK server, nor a file that a library opened without close-on-exec.
TEST_F(LinkButtons, TheOpenerGetsStandardInputOutputAndErrorOnly) {
    const bool with_serial_port = ::geteuid() == 0;
    sim::JackServer server;
    ASSERT_EQ(server.error(), "") << server.output();
    EXPECT_EXIT(
        {
            set_up_the_child();
            hold_the_synths_ports_while(server, with_serial_port,
                                        [&] { press_links(UpdaterState::Updating); });
            exit_through_the_window();
        },
        ::testing::ExitedWithCode(0), "");
    if (!with_serial_port) std::cout << "without root: no serial port held\n";

    const auto openings = wait_for_openings(2);
    ASSERT_EQ(openings.size(), 2u);
    const std::string log_file = fs::canonical(log_path).string();
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.address);
        std::set<int> numbers;
        std::string listing;
        for (const auto& [fd, target] : opening.descriptors) {
            numbers.insert(fd);
            listing += std::to_string(fd) + " " + target + "\n";
        }
        EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << listing;
        EXPECT_EQ(listing.find(log_file), std::string::npos) << "the opener holds the log file";
    }
}

// In a child process, while it lives: the process ignores SIGHUP (as under nohup) and the
// calling thread blocks SIGTERM; both are put back as they were at the end of its scope.
class HangUpIgnoredAndTerminationBlocked {
  public:
    HangUpIgnoredAndTerminationBlocked() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        if (::sigaction(SIGHUP, &ignore, &hang_up_) != 0) give_up(failure("sigaction"));
        sigset_t termination;
        ::sigemptyset(&termination);
        ::sigaddset(&termination, SIGTERM);
        if (const int error = ::pthread_sigmask(SIG_BLOCK, &termination, &mask_); error != 0)
            give_up("pthread_sigmask: " + std::string(std::strerror(error)));
    }
    ~HangUpIgnoredAndTerminationBlocked() {
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        ::sigaction(SIGHUP, &hang_up_, nullptr);
    }
    HangUpIgnoredAndTerminationBlocked(const HangUpIgnoredAndTerminationBlocked&) = delete;
    HangUpIgnoredAndTerminationBlocked&
    operator=(const HangUpIgnoredAndTerminationBlocked&) = delete;

  private:
    struct sigaction hang_up_ {};
    sigset_t mask_{};
};

// The opener starts as a program started on its own would: the leader of a session of its own
// (the hang-up of the program's terminal, or the end of its session, does not reach it or the
// browser it starts), with no signal blocked and none ignored, whatever the program ignores and
// the pressing thread blocks.
TEST_F(LinkButtons, TheOpenerLeadsASessionOfItsOwnWithNoSignalBlockedOrIgnored) {
    EXPECT_EXIT(
        {
            set_up_the_child();
            {
                const HangUpIgnoredAndTerminationBlocked changed;
                press_links(UpdaterState::Idle);
            }
            exit_through_the_window();
        },
        ::testing::ExitedWithCode(0), "");

    const auto openings = wait_for_openings(2);
    ASSERT_EQ(openings.size(), 2u);
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.address);
        EXPECT_TRUE(opening.leads_its_session);
        EXPECT_EQ(opening.blocked, "") << "signals blocked in the opener";
        EXPECT_EQ(opening.ignored, "") << "signals ignored in the opener";
    }
}

} // namespace
