/*
 * Tests the Start and Exit handlers on a window fixture: which states let Start begin an update,
 * that each accepted press starts one worker, and that the handlers do nothing off the UI thread
 * or once the window is gone. Exit is tested inside EXPECT_EXIT child processes, because an
 * accepted Exit ends the process. The child's exit code and log show whether it went on after
 * Exit.
 */
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "button_handlers.h"
#include "drelko_core/log.h"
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
    // Start is accepted only in Idle and Error.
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
        // The worker blocks on released so the state can be checked before it runs, then reports
        // which thread its handle names as the UI thread.
        const tessaloop::UpdateWorkerBody worker = [&](tessaloop::WindowHandle worker_handle) {
            released.wait();
            worker_ui_thread.set_value(worker_handle.ui_thread());
        };

        EXPECT_EQ(tessaloop::on_start_clicked(handle, worker), c.starts);
        // Updating is written before the worker does anything.
        EXPECT_EQ(window->state.value(), c.starts ? UpdaterState::Updating : c.state);
        // Released in every case; a started worker refers to this iteration's locals, and the wait
        // below keeps the loop from moving on before it has finished.
        release_worker.set_value();
        if (c.starts) {
            ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
            // The handle given to the worker names the test's own thread as the UI thread.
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
    // The first press set Updating, so this one is refused.
    window->start_clicked.raise(); // finds Updating
    EXPECT_EQ(window->state.value(), UpdaterState::Updating);
    ASSERT_EQ(first_started.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(workers.load(), 1);
}

TEST_F(ButtonHandlers, HandlersDoNothingOffTheUiThreadOrWithoutTheWindow) {
    bool started = true;
    // started begins true, so a false value shows that the call itself returned false.
    std::thread([&] { started = tessaloop::on_start_clicked(handle, [](auto) {}); }).join();
    EXPECT_FALSE(started);
    std::thread([&] { tessaloop::on_exit_clicked(handle); }).join(); // the process goes on
    EXPECT_EQ(window->state.value(), UpdaterState::Idle);

    const tessaloop::WindowHandle kept = handle;
    // With the window destroyed, the kept handle still exists and both handlers must return
    // without effect.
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
        // The parent reads the child's log: "after exit" is missing, so Exit ended the child
        // before raise returned.
        EXPECT_EQ(app_test::read_file(path), "INFO [tessaloop] before exit\n");
    }
}

} // namespace
