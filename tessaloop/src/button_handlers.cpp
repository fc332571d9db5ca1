#include "button_handlers.h"

#include <cstdlib>

#include "crash_hook.h"
#include "tessaloop/ui/updater_window.h"
#include "web_pages.h"

namespace tessaloop {
namespace {

using ui::UpdaterState;

void open_page(std::string_view address) {
    // The result is dropped: a page that cannot be opened changes nothing and is logged nowhere.
    (void)open_web_page(address);
}

} // namespace

bool on_start_clicked(const WindowHandle& handle, const UpdateWorkerBody& worker) {
    std::shared_ptr<ui::UpdaterWindow> window = handle.upgrade();
    if (!window) return false;
    const UpdaterState state = window->state.value();
    if (state == UpdaterState::Updating || state == UpdaterState::Done) return false;
    // Updating before the worker exists: a second press finds it and starts nothing.
    window->state = UpdaterState::Updating;
    spawn_detached([worker, handle_copy = handle] { worker(handle_copy); });
    return true;
}

void on_exit_clicked(const WindowHandle& handle) {
    std::shared_ptr<ui::UpdaterWindow> window = handle.upgrade();
    if (!window) return;
    if (window->state.value() == UpdaterState::Updating) return;
    // At once: no window closing, no destructors; every record is already in the file.
    std::_Exit(0);
}

void on_website_clicked() {
    open_page(WEBSITE_URL);
}

void on_release_notes_clicked() {
    open_page(RELEASE_NOTES_URL);
}

void install_handlers(ui::UpdaterWindow& window, const WindowHandle& handle,
                      UpdateWorkerBody worker) {
    window.start_clicked.set_handler(
        [handle, worker = std::move(worker)] { on_start_clicked(handle, worker); });
    window.exit_clicked.set_handler([handle] { on_exit_clicked(handle); });
    window.website_clicked.set_handler(&on_website_clicked);
    window.release_notes_clicked.set_handler(&on_release_notes_clicked);
}

} // namespace tessaloop
