#pragma once

#include <memory>

#include "update_reports.h"
#include "window_handle.h"

namespace tessaloop {

struct ProgressMailbox;

// The update worker's reports as posts to the window; each returns at once. One worker thread
// makes them.
//
// Progress comes with every block a board takes, thousands of times a stage, and each post
// wakes the UI thread, from the worker's thread, between one acknowledge and the next write; the
// window draws the bar at most once a frame. So progress is posted at most once a frame: a value
// reported after a quiet frame is posted at once, and the values reported within the frame that
// this begins are written when it ends, the latest only. Any other report first has the value
// reported before it written, so the window takes the reports in the order they were made.
class WindowReports final : public UpdateReports {
  public:
    explicit WindowReports(WindowHandle handle);

    void set_stage(std::int32_t stage) override;
    void set_status(std::string status) override;
    void set_progress(float fraction) override;
    void set_busy(bool busy) override;
    void show_error() override;
    void set_done() override;

  private:
    // Posts the writing of a progress value that no post or frame has written yet.
    void flush_progress();

    WindowHandle handle_;
    std::shared_ptr<ProgressMailbox> progress_;
    bool unflushed_ = false; // progress was reported since the last report of another kind
};

} // namespace tessaloop
