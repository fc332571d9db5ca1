#include "window_handle.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include "carried_firmware.h"
#include "drelko_core/log.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop {
namespace {

using ui::UpdaterState;
using ui::UpdaterWindow;

// Posts `write` to run on the UI thread against the window, if the window still exists there.
template <typename Write> void post_write(const WindowHandle& handle, Write write) {
    post_to_ui([handle, write = std::move(write)]() mutable {
        if (std::shared_ptr<UpdaterWindow> window = handle.upgrade()) write(*window);
    });
}

// Set once the event loop of the UI thread's application has ended; written and read on the UI
// thread only. Until then (before the loop runs, or while it runs) a delivered closure is run.
// It belongs to the application: a new application starts with it clear.
bool ui_loop_ended = false;

// Called when an application is made (or at once, if one already exists): the application
// tells when its event loop ends.
void watch_for_the_end_of_the_ui_loop() {
    ui_loop_ended = false;
    QCoreApplication* application = QCoreApplication::instance();
    QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                     [] { ui_loop_ended = true; });
}
Q_COREAPP_STARTUP_FUNCTION(watch_for_the_end_of_the_ui_loop)

spdlog::logger& app_log() {
    static const std::shared_ptr<spdlog::logger> logger = drelko_core::log::get("tessaloop");
    return *logger;
}

} // namespace

WindowHandle::WindowHandle(std::thread::id ui_thread, std::weak_ptr<UpdaterWindow> window_ref)
    : ui_thread_(ui_thread), window_ref_(std::move(window_ref)) {}

std::shared_ptr<UpdaterWindow> WindowHandle::upgrade() const {
    if (std::this_thread::get_id() != ui_thread_) return nullptr;
    return window_ref_.lock();
}

void WindowHandle::set_status(std::string status) {
    tessaloop::set_status(*this, std::move(status));
}
void WindowHandle::set_progress(float fraction) {
    tessaloop::set_progress(*this, fraction);
}
void WindowHandle::set_busy(bool busy) {
    tessaloop::set_busy(*this, busy);
}

bool post_to_ui(std::function<void()> closure) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return false;
    return QMetaObject::invokeMethod(
        application,
        [closure = std::move(closure)] {
            // Once the window's loop has ended, a closure that is still delivered (by anything
            // that processes events afterwards) is discarded; one delivered before the loop
            // runs (by anything that processes events before it) is run.
            if (QThread::currentThread()->loopLevel() > 0 || !ui_loop_ended) closure();
        },
        Qt::QueuedConnection);
}

void set_stage(const WindowHandle& handle, std::int32_t stage) {
    app_log().debug("Setting stage to Some({})/{}", stage, STAGE_COUNT);
    post_write(handle, [stage](UpdaterWindow& window) {
        window.stage = stage;
        window.stage_count = STAGE_COUNT;
    });
}

void set_status(const WindowHandle& handle, std::string text) {
    app_log().debug("Setting status to {}", text);
    post_write(handle, [text = QString::fromUtf8(text)](UpdaterWindow& window) {
        window.status_text = text;
    });
}

void set_progress(const WindowHandle& handle, float fraction) {
    post_write(handle, [fraction](UpdaterWindow& window) { window.progress = fraction; });
}

void set_busy(const WindowHandle& handle, bool busy) {
    post_write(handle, [busy](UpdaterWindow& window) { window.busy = busy; });
}

void show_error(const WindowHandle& handle) {
    post_write(handle, [text = QString::fromUtf8(CONNECTION_ERROR_TEXT)](UpdaterWindow& window) {
        window.error_text = text;
        window.state = UpdaterState::Error;
    });
}

void set_done(const WindowHandle& handle) {
    post_write(handle, [](UpdaterWindow& window) { window.state = UpdaterState::Done; });
}

} // namespace tessaloop
