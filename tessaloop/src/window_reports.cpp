#include "window_reports.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>

#include <QCoreApplication>
#include <QTimer>

#include "tessaloop/ui/updater_window.h"

namespace tessaloop {

// The window's frame: it draws the progress bar at most this often.
constexpr std::chrono::milliseconds PROGRESS_FRAME{16};

// The progress values, handed from the worker to the UI thread.
struct ProgressMailbox {
    explicit ProgressMailbox(WindowHandle handle) : handle(std::move(handle)) {}

    const WindowHandle handle;
    // The value the worker reported last.
    std::atomic<float> latest{0};
    // Set by whoever posts a frame (the worker, or the UI thread as the frame before ends) and
    // cleared as a frame ends: while it is set, a posted frame or a running one writes what the
    // worker reports, unless a report of another kind comes first and takes it along.
    std::atomic<bool> framed{false};
    // Posts of a value ahead of another report that the UI thread has not run yet. While there
    // are any, the end of a frame writes nothing: the value it would read may have been reported
    // after that other report.
    std::atomic<int> flushes{0};
    // The UI thread's own: the value it wrote last.
    std::optional<float> written;
};

namespace {

// On the UI thread: whether `value` is other than the value written last.
bool unwritten(const ProgressMailbox& mailbox, float value) {
    return !mailbox.written ||
           std::bit_cast<std::uint32_t>(*mailbox.written) != std::bit_cast<std::uint32_t>(value);
}

// On the UI thread: writes `value` unless it is the value written last.
void write(ProgressMailbox& mailbox, float value) {
    if (!unwritten(mailbox, value)) return;
    mailbox.written = value;
    if (std::shared_ptr<ui::UpdaterWindow> window = mailbox.handle.upgrade())
        window->progress = value;
}

void end_frame(const std::shared_ptr<ProgressMailbox>& mailbox);

// On the UI thread, holding `framed`: lets the frame run to its end.
void run_frame(const std::shared_ptr<ProgressMailbox>& mailbox) {
    QTimer::singleShot(PROGRESS_FRAME, QCoreApplication::instance(),
                       [mailbox] { end_frame(mailbox); });
}

void end_frame(const std::shared_ptr<ProgressMailbox>& mailbox) {
    mailbox->framed.store(false);
    // Read after the flag is cleared: a value that the worker reports later posts a frame of its
    // own. Read before the flushes are counted: a value that the worker reports after it posted a
    // flush is not written ahead of that flush's report. While a flush waits, the frame runs on
    // without writing, and the next one looks again.
    const float value = mailbox->latest.load();
    const bool flushing = mailbox->flushes.load() > 0;
    if (!flushing && !unwritten(*mailbox, value)) return;
    if (mailbox->framed.exchange(true)) return; // the worker has posted a frame since
    if (!flushing) write(*mailbox, value);
    run_frame(mailbox);
}

} // namespace

WindowReports::WindowReports(WindowHandle handle)
    : handle_(handle), progress_(std::make_shared<ProgressMailbox>(std::move(handle))) {}

void WindowReports::set_progress(float fraction) {
    unflushed_ = true;
    progress_->latest.store(fraction);
    if (progress_->framed.exchange(true)) return; // the frame under way takes it
    const bool posted = post_to_ui([mailbox = progress_, fraction] {
        write(*mailbox, fraction);
        run_frame(mailbox);
    });
    if (!posted) progress_->framed.store(false);
}

void WindowReports::flush_progress() {
    // Whether a frame has already written the value reported last cannot be told from here: a
    // frame that ends while an earlier flush waits writes nothing. So every report of another
    // kind that follows progress posts the value ahead of it.
    if (!unflushed_) return;
    unflushed_ = false;
    progress_->flushes.fetch_add(1);
    const bool posted = post_to_ui([mailbox = progress_, value = progress_->latest.load()] {
        write(*mailbox, value);
        mailbox->flushes.fetch_sub(1);
    });
    if (!posted) progress_->flushes.fetch_sub(1);
}

void WindowReports::set_stage(std::int32_t stage) {
    flush_progress();
    tessaloop::set_stage(handle_, stage);
}

void WindowReports::set_status(std::string status) {
    flush_progress();
    tessaloop::set_status(handle_, std::move(status));
}

void WindowReports::set_busy(bool busy) {
    flush_progress();
    tessaloop::set_busy(handle_, busy);
}

void WindowReports::show_error() {
    flush_progress();
    tessaloop::show_error(handle_);
}

void WindowReports::set_done() {
    flush_progress();
    tessaloop::set_done(handle_);
}

} // namespace tessaloop
