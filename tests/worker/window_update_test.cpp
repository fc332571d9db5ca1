// A whole update against the simulated synth, reported to a real window through its handle:
// the worker runs on its own thread while the test's thread runs the window's queued closures.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui_fixture.h"
#include "carried_firmware.h"
#include "simulated_synth.h"
#include "support/log_capture.h"
#include "tessaloop/ui/updater_window.h"
#include "update_worker.h"
#include "version_reply.h"
#include "window_handle.h"
#include "window_reports.h"

namespace tessaloop {
namespace {

using ui::UpdaterState;
using ui::UpdaterWindow;

class WindowUpdate : public app_test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        window->state = UpdaterState::Updating; // as the start handler leaves it
    }
    void TearDown() override { reported_usb_hash.store(0); }

    // Runs `worker` on a thread of its own and the window's queued closures on this one, until
    // the window has left Updating and the worker has ended.
    bool run_worker(const std::function<void(WindowHandle)>& worker) {
        std::thread thread(worker, handle);
        const bool settled =
            process_until([&] { return window->state.value() != UpdaterState::Updating; });
        thread.join();
        run_queued(); // what was posted after the state
        return settled;
    }

    test_support::LogCapture log;
    worker_test::SimulatedSynth synth;
};

TEST_F(WindowUpdate, SimulatedSynthIsUpdatedToDone) {
    ASSERT_TRUE(run_worker([&](WindowHandle worker_handle) {
        WindowReports reports(std::move(worker_handle));
        run_update_thread(reports, synth.setup());
    }));

    EXPECT_EQ(window->state.value(), UpdaterState::Done);
    EXPECT_EQ(window->stage.value(), 4);
    EXPECT_EQ(window->stage_count.value(), 4);
    EXPECT_EQ(window->status_text.value().toStdString(), "Programming...");
    EXPECT_FALSE(window->busy.value());
    EXPECT_EQ(window->progress.value(), 1.0f);
    EXPECT_TRUE(window->error_text.value().isEmpty());

    // The posters' records, made on the worker's thread, between the worker's own.
    std::vector<std::string> stages;
    for (const auto& text : log.texts("tessaloop"))
        if (text.starts_with("Setting stage") || text.starts_with("Updating") ||
            text.starts_with("Uploading") || text.starts_with("Restoring"))
            stages.push_back(text);
    EXPECT_EQ(stages,
              (std::vector<std::string>{"Updating USB firmware", "Setting stage to Some(1)/4",
                                        "Setting stage to Some(2)/4",
                                        "Uploading voice update firmware", "Updating UI firmware",
                                        "Setting stage to Some(3)/4", "Updating voice firmware",
                                        "Setting stage to Some(4)/4", "Restoring USB MIDI"}));
}

TEST_F(WindowUpdate, FailureShowsTheConnectionErrorText) {
    reported_usb_hash.store(UPDATER_VERSION_HASH);
    synth.serial.present = false;
    ASSERT_TRUE(run_worker([&](WindowHandle worker_handle) {
        WindowReports reports(std::move(worker_handle));
        WorkerConnections connections;
        EXPECT_FALSE(run_update(reports, connections, synth.setup()));
    }));

    EXPECT_EQ(window->state.value(), UpdaterState::Error);
    EXPECT_EQ(window->error_text.value().toStdString(), CONNECTION_ERROR_TEXT);
    EXPECT_EQ(window->stage.value(), 2);
    EXPECT_EQ(window->status_text.value().toStdString(), "Connecting...");
    EXPECT_TRUE(window->busy.value());
}

// The worker's progress reaches the window at most once a frame, and in order with the other
// reports. The test's thread takes the window's posts only after the worker's thread has made
// its reports, so no frame ends in between.
class ProgressReports : public app_test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        reports.emplace(handle);
        notifiers.push_back(window->progress.addNotifier(
            [&] { writes.push_back("progress " + std::to_string(window->progress.value())); }));
        notifiers.push_back(window->status_text.addNotifier(
            [&] { writes.push_back("status " + window->status_text.value().toStdString()); }));
        notifiers.push_back(window->state.addNotifier(
            [&] { writes.push_back("state " + std::to_string(int(window->state.value()))); }));
    }

    // Makes the reports on a thread of their own, as the worker does.
    void report(const std::function<void(WindowReports&)>& make) {
        std::thread([&] { make(*reports); }).join();
    }

    std::optional<WindowReports> reports;
    std::vector<std::string> writes;
    std::vector<QPropertyNotifier> notifiers;
};

TEST_F(ProgressReports, ABurstIsWrittenWithItsFirstValueAndWithItsLastWhenTheFrameEnds) {
    report([](WindowReports& worker) {
        for (int block = 1; block <= 1000; ++block)
            worker.set_progress(static_cast<float>(block) / 1000.0f);
    });
    run_queued();
    EXPECT_EQ(writes, std::vector<std::string>{"progress 0.001000"});
    ASSERT_TRUE(process_until([&] { return window->progress.value() == 1.0f; }));
    EXPECT_EQ(writes, (std::vector<std::string>{"progress 0.001000", "progress 1.000000"}));
}

TEST_F(ProgressReports, OtherReportsComeAfterTheProgressReportedBeforeThem) {
    report([](WindowReports& worker) { worker.set_progress(0.25f); });
    run_queued(); // a frame begins
    report([](WindowReports& worker) {
        worker.set_progress(0.5f);
        worker.set_status("Programming...");
        worker.set_progress(0.75f);
        worker.set_done();
    });
    ASSERT_TRUE(process_until([&] { return window->state.value() == UpdaterState::Done; }));
    EXPECT_EQ(writes, (std::vector<std::string>{"progress 0.250000", "progress 0.500000",
                                                "status Programming...", "progress 0.750000",
                                                "state 3"}));
}

} // namespace
} // namespace tessaloop
