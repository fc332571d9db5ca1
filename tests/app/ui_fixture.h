#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tessaloop/ui/updater_window.h"
#include "window_handle.h"

namespace app_test {

// A window made on the test's thread, which thereby is the UI thread, and its handle.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = tessaloop::ui::UpdaterWindow::create();
        ASSERT_TRUE(created.has_value()) << created.error().text;
        window = std::move(*created);
        handle = tessaloop::WindowHandle(std::this_thread::get_id(), window);
    }

    // Runs queued closures until `done` holds (or 10 s have passed: a failure).
    bool process_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    std::shared_ptr<tessaloop::ui::UpdaterWindow> window;
    tessaloop::WindowHandle handle{std::this_thread::get_id(),
                                   std::weak_ptr<tessaloop::ui::UpdaterWindow>()};
};

} // namespace app_test
