#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "drelko_core/update_progress.h"

namespace tessaloop::ui {
class UpdaterWindow;
}

namespace tessaloop {

// The number of update stages.
inline constexpr std::int32_t STAGE_COUNT = 4;

// What other threads hold instead of the window: the UI thread's identity and a weak reference
// to the window. Copied freely and passed between threads; it never keeps the window alive.
//
// It is also the application's UpdateProgress: set_status, set_progress and set_busy post to
// the window like the free posters below and return at once.
class WindowHandle final : public drelko_core::UpdateProgress {
  public:
    WindowHandle(std::thread::id ui_thread, std::weak_ptr<ui::UpdaterWindow> window_ref);

    // The window, only on the UI thread and only while it exists; otherwise null. Hold it only
    // while writing.
    std::shared_ptr<ui::UpdaterWindow> upgrade() const;

    std::thread::id ui_thread() const { return ui_thread_; }

    void set_status(std::string status) override;
    void set_progress(float fraction) override;
    void set_busy(bool busy) override;

  private:
    std::thread::id ui_thread_;
    std::weak_ptr<ui::UpdaterWindow> window_ref_;
};

// Queues `closure` for the UI thread's event loop and returns at once; false when there is no
// application to take it. Closures run on the UI thread, one at a time, in the order they were
// queued, whenever its events are processed: by the event loop, or before the loop runs. Once
// the event loop has ended a queued closure is never run, even if events are processed later:
// its values are lost and the caller carries on.
bool post_to_ui(std::function<void()> closure);

// The posters. Each hands a closure with a copy of `handle` and the value to post_to_ui and
// returns at once; on the UI thread the closure writes the window if it still exists.
//
// set_stage:    debug record "Setting stage to Some(n)/4"; writes stage, then stage_count.
// set_status:   debug record "Setting status to {text}"; writes status_text.
// set_progress: writes progress, unchanged (not clamped).
// set_busy:     writes busy.
// show_error:   writes error_text = CONNECTION_ERROR_TEXT, then state = Error.
// set_done:     writes state = Done.
void set_stage(const WindowHandle& handle, std::int32_t stage);
void set_status(const WindowHandle& handle, std::string text);
void set_progress(const WindowHandle& handle, float fraction);
void set_busy(const WindowHandle& handle, bool busy);
void show_error(const WindowHandle& handle);
void set_done(const WindowHandle& handle);

} // namespace tessaloop
