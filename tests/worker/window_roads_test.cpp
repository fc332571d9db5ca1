// The version check's result and the update worker's reports as they reach a real window,
// posted from other threads through the window handle.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tessaloop/ui/updater_window.h"
#include "version_check.h"
#include "window_handle.h"

namespace tessaloop {
namespace {

using ui::UpdaterWindow;

// A window on the test's thread, which is thereby the UI thread.
class WindowRoads : public testing::Test {
  protected:
    void SetUp() override {
        auto created = UpdaterWindow::create();
        ASSERT_TRUE(created.has_value()) << created.error().text;
        window = std::move(*created);
        handle = WindowHandle(std::this_thread::get_id(), window);
        window->new_version = QStringLiteral("V1.6.1");
    }

    // Runs queued closures until `done` holds; false after 10 s.
    bool process_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    std::shared_ptr<UpdaterWindow> window;
    WindowHandle handle{std::this_thread::get_id(), std::weak_ptr<UpdaterWindow>()};
};

TEST_F(WindowRoads, NewerSynthVersionMarksTheDowngradeBeforeShowingTheVersion) {
    std::vector<std::string> writes;
    auto new_version = window->new_version.addNotifier(
        [&] { writes.push_back("new " + window->new_version.value().toStdString()); });
    auto current_version = window->current_version.addNotifier(
        [&] { writes.push_back("current " + window->current_version.value().toStdString()); });
    auto version = std::make_shared<SharedVersion>(QStringLiteral(" 1.7 "));

    std::thread([handle = handle, version] {
        post_to_ui([handle, version] { apply_version(handle, version); });
    }).join();
    ASSERT_TRUE(process_until([&] { return !window->current_version.value().isEmpty(); }));

    EXPECT_EQ(writes, (std::vector<std::string>{"new V1.6.1 (DOWNGRADING!)", "current 1.7"}));
    EXPECT_FALSE(window->connecting.value());
}

TEST_F(WindowRoads, BlankVersionTextStillLeavesTheConnectingPage) {
    apply_version(handle, std::make_shared<SharedVersion>(QStringLiteral("  ")));

    EXPECT_EQ(window->current_version.value().toStdString(), "Unknown");
    EXPECT_EQ(window->new_version.value().toStdString(), "V1.6.1");
    EXPECT_FALSE(window->connecting.value());
}

TEST_F(WindowRoads, ApplyVersionWritesNothingOffTheUiThreadOrWithoutTheWindow) {
    const auto version = std::make_shared<SharedVersion>(QStringLiteral("2.0"));
    std::thread([&] { apply_version(handle, version); }).join();
    EXPECT_TRUE(window->current_version.value().isEmpty());

    std::weak_ptr<UpdaterWindow> gone = window;
    window.reset();
    apply_version(handle, version); // no window: nothing to write, nothing fails
    EXPECT_TRUE(gone.expired());
}

} // namespace
} // namespace tessaloop
