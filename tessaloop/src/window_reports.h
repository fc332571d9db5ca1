#pragma once

#include "update_reports.h"
#include "window_handle.h"

namespace tessaloop {

// The update worker's reports as posts to the window; each returns at once.
class WindowReports final : public UpdateReports {
  public:
    explicit WindowReports(WindowHandle handle) : handle_(std::move(handle)) {}

    void set_stage(std::int32_t stage) override { tessaloop::set_stage(handle_, stage); }
    void set_status(std::string status) override {
        tessaloop::set_status(handle_, std::move(status));
    }
    void set_progress(float fraction) override { tessaloop::set_progress(handle_, fraction); }
    void set_busy(bool busy) override { tessaloop::set_busy(handle_, busy); }
    void show_error() override { tessaloop::show_error(handle_); }
    void set_done() override { tessaloop::set_done(handle_); }

  private:
    WindowHandle handle_;
};

} // namespace tessaloop
