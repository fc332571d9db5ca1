// tessaloop: writes the firmware it carries onto a Tamberly 6 synthesizer.
//
// Start-up runs on the process's first thread, which becomes the UI thread, in this order.
// A failure of any step is a fatal error: the crash hook reports it (into the log once the
// logger runs) and the process ends with exit code 101.

#include <cstdlib>
#include <thread>

#include "button_handlers.h"
#include "carried_firmware.h"
#include "crash_hook.h"
#include "drelko_core/log.h"
#include "known_folders.h"
#include "library_messages.h"
#include "log_file.h"
#include "tessaloop/ui/updater_window.h"
#include "update_worker.h"
#include "util/fatal.h"
#include "version_check.h"
#include "version_texts.h"
#include "window_handle.h"

int main() {
    using namespace tessaloop;

    install_crash_hook();

    auto folders = known_folders();
    if (!folders) util::fatal_error(folders.error());

    const std::filesystem::path log_path = log_file_path(folders->local_app_data);

    if (auto started = start_logger(log_path); !started) util::fatal_error(started.error());

    drelko_core::log::get("tessaloop")->info("Firmware version {}", FIRMWARE_VERSION);
    // After the first record, which the libraries' first diagnostics would otherwise precede.
    route_library_messages();

    auto created = ui::UpdaterWindow::create();
    if (!created) util::fatal_error(created.error().text);
    std::shared_ptr<ui::UpdaterWindow> window = std::move(*created);

    const WindowHandle handle(std::this_thread::get_id(), window);

    window->new_version = carried_version_text();

    install_handlers(*window, handle, run_update_entry);

    spawn_detached([version_handle = handle] { check_version(version_handle); });

    if (auto ran = window->run(); !ran) util::fatal_error(ran.error().text);

    window.reset();
    // The version check or an update may still run: end at once with them, without running
    // static destructors under their feet (their loggers among them).
    std::_Exit(0);
}
