#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "button_handlers.h"
#include "drelko_core/log.h"
#include "library_messages.h"
#include "log_file.h"
#include "test_files.h"
#include "ui_fixture.h"

namespace {

using namespace std::chrono_literals;
using tessaloop::ui::UpdaterState;

class ButtonHandlers : public app_test::WindowFixture {};

TEST_F(ButtonHandlers, StartBeginsAnUpdateOnlyInIdleAndError) {
    struct Case {
        UpdaterState state;
        bool starts;
    };
    const Case cases[] = {{UpdaterState::Idle, true},
                          {UpdaterState::Updating, false},
                          {UpdaterState::Error, true},
                          {UpdaterState::Done, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        window->state = c.state;
        std::promise<void> release_worker;
        std::shared_future<void> released = release_worker.get_future().share();
        std::promise<std::thread::id> worker_ui_thread;
        auto ran = worker_ui_thread.get_future();
        const tessaloop::UpdateWorkerBody worker = [&](tessaloop::WindowHandle worker_handle) {
            released.wait();
            worker_ui_thread.set_value(worker_handle.ui_thread());
        };

        EXPECT_EQ(tessaloop::on_start_clicked(handle, worker), c.starts);
        // Updating is written before the worker does anything.
        EXPECT_EQ(window->state.value(), c.starts ? UpdaterState::Updating : c.state);
        release_worker.set_value();
        if (c.starts) {
            ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
            EXPECT_EQ(ran.get(), std::this_thread::get_id()); // a copy of the UI's handle
        }
    }
}

TEST_F(ButtonHandlers, StartFromTheCallbackStartsOneWorkerPerAcceptedPress) {
    std::atomic<int> workers{0};
    std::promise<void> first_started;
    tessaloop::install_handlers(*window, handle, [&](tessaloop::WindowHandle) {
        if (workers.fetch_add(1) == 0) first_started.set_value();
    });
    window->start_clicked.raise();
    window->start_clicked.raise(); // finds Updating
    EXPECT_EQ(window->state.value(), UpdaterState::Updating);
    ASSERT_EQ(first_started.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(workers.load(), 1);
}

TEST_F(ButtonHandlers, HandlersDoNothingOffTheUiThreadOrWithoutTheWindow) {
    bool started = true;
    std::thread([&] { started = tessaloop::on_start_clicked(handle, [](auto) {}); }).join();
    EXPECT_FALSE(started);
    std::thread([&] { tessaloop::on_exit_clicked(handle); }).join(); // the process goes on
    EXPECT_EQ(window->state.value(), UpdaterState::Idle);

    const tessaloop::WindowHandle kept = handle;
    window.reset();
    EXPECT_FALSE(tessaloop::on_start_clicked(kept, [](auto) {}));
    tessaloop::on_exit_clicked(kept);
}

TEST_F(ButtonHandlers, ExitIsIgnoredWhileUpdating) {
    // In a child process: an Exit that ended it would end it with a code other than this one.
    constexpr int WENT_ON = 3;
    EXPECT_EXIT(
        {
            window->state = UpdaterState::Updating;
            tessaloop::install_handlers(*window, handle, [](auto) {});
            window->exit_clicked.raise();
            std::_Exit(window->state.value() == UpdaterState::Updating ? WENT_ON : 1);
        },
        ::testing::ExitedWithCode(WENT_ON), "");
}

// Exit in any other state ends the process at once with exit code 0; the log ends with the
// last record made before it.
TEST_F(ButtonHandlers, ExitEndsTheProcessWithCodeZeroAndNoFurtherRecord) {
    for (UpdaterState state : {UpdaterState::Idle, UpdaterState::Error, UpdaterState::Done}) {
        SCOPED_TRACE(static_cast<int>(state));
        app_test::TempFolder temp;
        const auto path = tessaloop::log_file_path(temp.path());
        EXPECT_EXIT(
            {
                if (!tessaloop::start_logger(path)) std::_Exit(1);
                window->state = state;
                tessaloop::install_handlers(*window, handle, [](auto) {});
                drelko_core::log::get("tessaloop")->info("before exit");
                window->exit_clicked.raise();
                drelko_core::log::get("tessaloop")->info("after exit");
                std::_Exit(2);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(app_test::read_file(path), "INFO [tessaloop] before exit\n");
    }
}

// The help panel's links, pressed in a child process whose PATH holds only the folder `bin`:
// the system's opener is whatever `bin` holds, or nothing at all.
class LinkButtons : public app_test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        std::filesystem::create_directories(bin);
    }

    static constexpr const char* LAST_RECORD = "before the links";

    void expect_nothing_logged_after_the_last_record() {
        const std::string log = app_test::read_file(log_path);
        EXPECT_TRUE(log.ends_with(std::string("INFO [tessaloop] ") + LAST_RECORD + "\n")) << log;
    }

    // Starts the log (one record, so the file is open), presses both links in state
    // `state`, then Exit, which ends the child with code 0 only if the window still answers.
    void press_links_in_a_child(UpdaterState state) {
        EXPECT_EXIT(
            {
                ::setenv("PATH", bin.c_str(), 1);
                ::unsetenv("BROWSER");
                ::unsetenv("DEFAULT_BROWSER");
                if (!tessaloop::start_logger(log_path)) std::_Exit(1);
                tessaloop::route_library_messages(); // Qt's messages go to the log, as in main
                drelko_core::log::get("tessaloop")->info(LAST_RECORD);
                tessaloop::install_handlers(*window, handle, [](auto) {});
                window->state = state;
                window->website_clicked.raise();
                window->release_notes_clicked.raise();
                window->state = UpdaterState::Idle;
                window->exit_clicked.raise();
                std::_Exit(2);
            },
            ::testing::ExitedWithCode(0), "");
    }

    // An opener in `bin` that writes, for each address it is given, a file holding the address
    // and then the targets of the descriptors it inherited, one a line.
    void install_recording_opener() {
        const std::filesystem::path opener = bin / "xdg-open";
        app_test::write_file(opener, "#!/bin/sh\n"
                                     "out=\"" + opened.string() + "/$$\"\n"
                                     "{ echo \"$1\"; for fd in /proc/$$/fd/*; do\n"
                                     "    /bin/readlink \"$fd\"; done; } > \"$out.part\"\n"
                                     "/bin/mv \"$out.part\" \"$out\"\n");
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(opened);
    }

    // What the recording opener wrote, once it has run `count` times (empty after 10 s).
    std::vector<std::vector<std::string>> wait_for_openings(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::vector<std::vector<std::string>> openings;
            for (const auto& entry : std::filesystem::directory_iterator(opened)) {
                if (entry.path().extension() == ".part") continue;
                std::istringstream lines(app_test::read_file(entry.path()));
                std::vector<std::string>& opening = openings.emplace_back();
                for (std::string line; std::getline(lines, line);)
                    opening.push_back(line);
            }
            if (openings.size() >= count) return openings;
            if (std::chrono::steady_clock::now() > deadline) return {};
            std::this_thread::sleep_for(10ms);
        }
    }

    app_test::TempFolder temp;
    std::filesystem::path bin = temp.path() / "bin";
    std::filesystem::path opened = temp.path() / "opened";
    std::filesystem::path log_path = tessaloop::log_file_path(temp.path());
};

TEST_F(LinkButtons, OpenTheMakersPagesWithTheSystemsOpenerInAnyState) {
    install_recording_opener();

    press_links_in_a_child(UpdaterState::Updating);

    std::set<std::string> addresses;
    for (const auto& opening : wait_for_openings(2))
        addresses.insert(opening.at(0));
    EXPECT_EQ(addresses, (std::set<std::string>{"https://windlemoor.com/",
                                                "https://windlemoor.com/tamberly-6/firmware"}));
    expect_nothing_logged_after_the_last_record();
}

TEST_F(LinkButtons, TheOpenerDoesNotGetTheLogFile) {
    install_recording_opener();

    press_links_in_a_child(UpdaterState::Idle);

    const auto openings = wait_for_openings(2);
    ASSERT_EQ(openings.size(), 2u);
    const std::string log_file = std::filesystem::canonical(log_path).string();
    for (const auto& opening : openings) {
        EXPECT_GT(opening.size(), 1u) << "the opener listed no descriptors";
        EXPECT_EQ(std::find(opening.begin(), opening.end(), log_file), opening.end())
            << "the opener holds the log file";
    }
}

} // namespace
