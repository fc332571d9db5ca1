#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QEventLoop>
#include <QObject>
#include <QTimer>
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

    // Runs an event loop on this thread, as the program's window does, until `done` holds
    // (false when 10 s pass first). Posted closures run only inside an event loop.
    bool process_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QEventLoop loop;
        bool held = false;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            held = done();
            if (held || std::chrono::steady_clock::now() > deadline) loop.quit();
        });
        check.start(1);
        loop.exec();
        return held;
    }

    // Runs, inside an event loop, the closures queued so far.
    void run_queued() {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit); // queued behind them
        loop.exec();
    }

    std::shared_ptr<tessaloop::ui::UpdaterWindow> window;
    tessaloop::WindowHandle handle{std::this_thread::get_id(),
                                   std::weak_ptr<tessaloop::ui::UpdaterWindow>()};
};

} // namespace app_test
