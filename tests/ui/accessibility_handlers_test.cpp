// The accessibility default actions of Start and Exit with the program's own button handlers
// installed, as main installs them.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "button_handlers.h"
#include "fake_toolkit.h"
#include "tessaloop/ui/updater_window.h"
#include "window_handle.h"

namespace tessaloop::ui {
namespace {

// The worker counter and promise are shared with the handler lambda, so the lambda's captures stay
// valid whatever it does with them.
struct WithHandlers : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = testing::window_on_fake();
    std::shared_ptr<std::promise<void>> worker_ran = std::make_shared<std::promise<void>>();
    std::future<void> worker_done = worker_ran->get_future();
    std::shared_ptr<std::atomic<int>> workers = std::make_shared<std::atomic<int>>(0);

    WithHandlers() {
        window->current_version = QStringLiteral("V1.5.0");
        // The handle is bound to the test's own thread and to this window.
        install_handlers(*window, WindowHandle(std::this_thread::get_id(), window),
                         [ran = worker_ran, workers = workers](WindowHandle) {
                             // set_value may be called only once on a promise, so only the first
                             // worker run fulfils it; later runs just raise the count.
                             if (workers->fetch_add(1) == 0) ran->set_value();
                         });
    }
    void press(std::uint32_t element) {
        window->accessible_action(element, AccessibleAction::Default);
    }
};

TEST_F(WithHandlers, StartInErrorStartsANewUpdateThoughItReportsDisabled) {
    window->state = UpdaterState::Error;
    ASSERT_EQ(window->accessible_text_of(53, AccessibleStringProperty::Enabled),
              QStringLiteral("false"));
    press(53);
    EXPECT_EQ(window->state.value(), UpdaterState::Updating);
    // The worker may run away from this thread, so the test waits up to five seconds for the first
    // run instead of checking at once.
    EXPECT_EQ(worker_done.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // Pressed again while updating: nothing more starts.
    press(53);
    EXPECT_EQ(window->state.value(), UpdaterState::Updating);
    // Still one run: the second press while Updating started no new worker.
    EXPECT_EQ(workers->load(), 1);
}

TEST_F(WithHandlers, StartAndExitDoNothingWhileUpdating) {
    window->state = UpdaterState::Updating;
    press(53);
    // Exit while Updating must not end the process, or the expectations below would never run.
    press(54); // the exit handler's guard: the process goes on
    EXPECT_EQ(window->state.value(), UpdaterState::Updating);
    EXPECT_EQ(workers->load(), 0);
}

TEST_F(WithHandlers, ExitInDoneEndsTheProgramWithCodeZero) {
    window->state = UpdaterState::Done;
    // EXPECT_EXIT runs the press in a child process and requires that it exit with code 0.
    EXPECT_EXIT(press(54), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tessaloop::ui
