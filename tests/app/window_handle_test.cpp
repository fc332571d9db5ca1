#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "carried_firmware.h"
#include "support/log_capture.h"
#include "ui_fixture.h"
#include "window_handle.h"

namespace {

using tessaloop::ui::UpdaterState;
using tessaloop::ui::UpdaterWindow;

// The end of an event loop is the application's. Each posting test runs in an application of
// its own (ending one that an earlier test left), so that a loop ended by one test does not carry
// into the next, in any order and repeated.
class Posting : public app_test::WindowFixture {
  protected:
    void SetUp() override {
        make_application();
        WindowFixture::SetUp();
    }
    void TearDown() override {
        window.reset(); // its widgets go before the application
        end_application();
    }

    static void make_application() {
        end_application();
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    static void end_application() { delete QCoreApplication::instance(); }
};

TEST_F(Posting, HandleYieldsTheWindowOnlyOnTheUiThreadWhileItExists) {
    EXPECT_EQ(handle.upgrade(), window);
    std::shared_ptr<UpdaterWindow> elsewhere = window;
    std::thread([&] { elsewhere = handle.upgrade(); }).join();
    EXPECT_EQ(elsewhere, nullptr);
    window.reset();
    EXPECT_EQ(handle.upgrade(), nullptr);
}

TEST_F(Posting, PostsOfOneThreadAreAppliedInOrder) {
    std::vector<std::string> writes;
    auto n1 = window->stage.addNotifier(
        [&] { writes.push_back("stage " + std::to_string(window->stage.value())); });
    auto n2 = window->stage_count.addNotifier(
        [&] { writes.push_back("stage_count " + std::to_string(window->stage_count.value())); });
    auto n3 = window->status_text.addNotifier(
        [&] { writes.push_back("status " + window->status_text.value().toStdString()); });
    auto n4 = window->busy.addNotifier(
        [&] { writes.push_back(window->busy.value() ? "busy" : "not busy"); });
    auto n5 = window->progress.addNotifier(
        [&] { writes.push_back("progress " + std::to_string(window->progress.value())); });
    auto n6 = window->state.addNotifier(
        [&] { writes.push_back("state " + std::to_string(int(window->state.value()))); });
    window->stage_count = 7; // so that the poster's 4 shows

    test_support::LogCapture capture;
    std::thread worker([handle = handle]() mutable {
        drelko_core::UpdateProgress& progress = handle;
        tessaloop::set_stage(handle, 2);
        progress.set_status("Connecting...");
        progress.set_busy(true);
        progress.set_progress(1.25f); // written unchanged
        tessaloop::set_done(handle);
    });
    worker.join();
    // The records are made on the posting thread, before the window shows anything.
    EXPECT_EQ(capture.texts("tessaloop"),
              (std::vector<std::string>{"Setting stage to Some(2)/4",
                                        "Setting status to Connecting..."}));
    writes.clear();
    ASSERT_TRUE(process_until([&] { return window->state.value() == UpdaterState::Done; }));
    EXPECT_EQ(writes, (std::vector<std::string>{"stage 2", "stage_count 4", "status Connecting...",
                                                "busy", "progress 1.250000", "state 3"}));
}

TEST_F(Posting, ShowErrorWritesTheTextBeforeTheState) {
    QString text_when_state_changed;
    auto notifier =
        window->state.addNotifier([&] { text_when_state_changed = window->error_text.value(); });
    std::thread([handle = handle] { tessaloop::show_error(handle); }).join();
    ASSERT_TRUE(process_until([&] { return window->state.value() == UpdaterState::Error; }));
    EXPECT_EQ(text_when_state_changed.toStdString(), tessaloop::CONNECTION_ERROR_TEXT);
}

TEST_F(Posting, ABodyThatRunsAfterTheWindowIsGoneWritesNothing) {
    std::thread([handle = handle] {
        tessaloop::set_stage(handle, 3);
        tessaloop::set_status(handle, "Writing");
        tessaloop::show_error(handle);
    }).join();
    // Queued closures hold no owning reference: the window goes when main drops it.
    std::weak_ptr<UpdaterWindow> gone = window;
    window.reset();
    EXPECT_TRUE(gone.expired());
    run_queued(); // the bodies run now and find no window
    EXPECT_EQ(handle.upgrade(), nullptr);
}

// Only the end of the window's event loop drops posts: events processed before the loop runs
// (as anything that pumps events while the program starts may do) apply what was posted, and
// so does the loop up to its end.
TEST_F(Posting, APostDeliveredBeforeOrByTheEventLoopIsApplied) {
    std::thread([handle = handle] { tessaloop::set_status(handle, "before the loop"); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->status_text.value().toStdString(), "before the loop");

    std::thread([handle = handle] { tessaloop::set_status(handle, "in the loop"); }).join();
    QTimer::singleShot(0, [] { QApplication::closeAllWindows(); }); // queued behind the post
    ASSERT_TRUE(window->run().has_value());
    EXPECT_EQ(window->status_text.value().toStdString(), "in the loop");
}

TEST_F(Posting, ANewApplicationAppliesPostsDeliveredBeforeItsLoop) {
    QTimer::singleShot(0, [] { QApplication::closeAllWindows(); });
    ASSERT_TRUE(window->run().has_value());
    window.reset();
    make_application();
    WindowFixture::SetUp(); // a window in the new application
    ASSERT_TRUE(window);

    std::thread([handle = handle] { tessaloop::set_status(handle, "before the loop"); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->status_text.value().toStdString(), "before the loop");
}

TEST_F(Posting, APostAfterTheEventLoopEndedIsDropped) {
    QTimer::singleShot(0, [] { QApplication::closeAllWindows(); });
    ASSERT_TRUE(window->run().has_value());

    bool carried_on = false;
    std::thread([&, handle = handle] {
        tessaloop::set_status(handle, "late");
        tessaloop::set_done(handle);
        carried_on = true;
    }).join();
    EXPECT_TRUE(carried_on);
    // Deliver what was queued, as anything that processed events after the loop would: the
    // closures are there, and discarded.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->status_text.value(), QString());
    EXPECT_EQ(window->state.value(), UpdaterState::Idle);
}

} // namespace
