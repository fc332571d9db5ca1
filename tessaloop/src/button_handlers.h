#pragma once

#include <functional>
#include <string_view>

#include "window_handle.h"

namespace tessaloop {

// The maker's pages that the help panel's buttons open.
inline constexpr std::string_view WEBSITE_URL = "https://windlemoor.com/";
inline constexpr std::string_view RELEASE_NOTES_URL = "https://windlemoor.com/tamberly-6/firmware";

// The body of an update worker thread; it gets its own copy of the window handle.
using UpdateWorkerBody = std::function<void(WindowHandle)>;

// The handlers run on the UI thread. Each does nothing when called on another thread or after
// the window is gone. None of them logs.

// In state Idle or Error: writes state Updating, then starts a detached unnamed thread that runs
// `worker` with a copy of `handle`. In Updating and Done it does nothing. Returns whether it
// started a worker.
bool on_start_clicked(const WindowHandle& handle, const UpdateWorkerBody& worker);

// In every state but Updating: ends the process at once with exit code 0, without closing the
// window or any other clean-up. Returns only when it did not end the process.
void on_exit_clicked(const WindowHandle& handle);

// Open the maker's home page and its firmware release-notes page with the system's handler
// for web addresses; a failure is dropped.
void on_website_clicked();
void on_release_notes_clicked();

// Installs the four handlers on the window's callbacks: start_clicked (holding a copy of
// `handle` and `worker`), exit_clicked (holding another copy of `handle`), website_clicked and
// release_notes_clicked.
void install_handlers(ui::UpdaterWindow& window, const WindowHandle& handle,
                      UpdateWorkerBody worker);

} // namespace tessaloop
