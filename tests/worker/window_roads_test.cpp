// The version check's result and the update worker's reports as they reach a real window,
// posted from other threads through the window handle.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui_fixture.h"
#include "tessaloop/ui/updater_window.h"
#include "version_check.h"
#include "window_handle.h"

namespace tessaloop {
namespace {

using ui::UpdaterWindow;

// Window fixture whose new_version starts at V1.6.1, so the tests can tell whether apply_version
// rewrites it.
class WindowRoads : public app_test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        window->new_version = QStringLiteral("V1.6.1"); // as start-up leaves it
    }
};

TEST_F(WindowRoads, NewerSynthVersionMarksTheDowngradeBeforeShowingTheVersion) {
    std::vector<std::string> writes;
    // Both notifiers log each write in order, so the test checks the order of the two properties
    // as well as their values.
    auto new_version = window->new_version.addNotifier(
        [&] { writes.push_back("new " + window->new_version.value().toStdString()); });
    auto current_version = window->current_version.addNotifier(
        [&] { writes.push_back("current " + window->current_version.value().toStdString()); });
    auto version = std::make_shared<SharedVersion>(QStringLiteral(" 1.7 "));

    // Posts from another thread as the version check does; process_until then runs the window's
    // queued closures until the version appears.
    std::thread([handle = handle, version] {
        post_to_ui([handle, version] { apply_version(handle, version); });
    }).join();
    ASSERT_TRUE(process_until([&] { return !window->current_version.value().isEmpty(); }));

    EXPECT_EQ(writes, (std::vector<std::string>{"new V1.6.1 (DOWNGRADING!)", "current 1.7"}));
    EXPECT_FALSE(window->connecting.value());
}

TEST_F(WindowRoads, BlankVersionTextStillLeavesTheConnectingPage) {
    // A blank text is trimmed to nothing and shown as Unknown, while new_version keeps its
    // start-up value.
    apply_version(handle, std::make_shared<SharedVersion>(QStringLiteral("  ")));

    EXPECT_EQ(window->current_version.value().toStdString(), "Unknown");
    EXPECT_EQ(window->new_version.value().toStdString(), "V1.6.1");
    EXPECT_FALSE(window->connecting.value());
}

TEST_F(WindowRoads, ApplyVersionWritesNothingOffTheUiThreadOrWithoutTheWindow) {
    const auto version = std::make_shared<SharedVersion>(QStringLiteral("2.0"));
    // Called off the UI thread, apply_version must leave current_version empty.
    std::thread([&] { apply_version(handle, version); }).join();
    EXPECT_TRUE(window->current_version.value().isEmpty());

    // The weak pointer shows the window is really destroyed, so the next call runs against a
    // handle with no window.
    std::weak_ptr<UpdaterWindow> gone = window;
    window.reset();
    apply_version(handle, version); // no window: nothing to write, nothing fails
    EXPECT_TRUE(gone.expired());
}

} // namespace
} // namespace tessaloop
