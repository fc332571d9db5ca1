#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "drelko_core/firmware_update.h"
#include "drelko_core/midi_connection.h"
#include "drelko_core/platform/facilities.h"
#include "drelko_core/serial_connection.h"
#include "drelko_core/update_error.h"
#include "update_reports.h"
#include "window_handle.h"

namespace tessaloop {

inline constexpr std::uint64_t USB_DRIVE_ATTEMPTS = 20;
inline constexpr std::chrono::seconds USB_DRIVE_PAUSE{1};
// Retries after the first attempt, for the MIDI connection and again for the serial link.
inline constexpr int CONNECT_RETRIES = 20;
inline constexpr std::chrono::seconds CONNECT_RETRY_PAUSE{1};
inline constexpr std::chrono::seconds BOARD_STEP_TIMEOUT{10};
inline constexpr std::uint64_t UI_FLASH_SIZE = 0x200000;
inline constexpr std::uint64_t UI_FLASH_SECTOR = 0x800;

// What a run needs of the system, and its waits. The program uses the defaults; tests hand in
// simulated devices and short waits.
struct WorkerSetup {
    const drelko_core::platform::Facilities& os = drelko_core::platform::system_facilities();
    std::chrono::nanoseconds usb_drive_pause = USB_DRIVE_PAUSE;
    std::chrono::nanoseconds connect_retry_pause = CONNECT_RETRY_PAUSE;
    std::chrono::nanoseconds board_step_timeout = BOARD_STEP_TIMEOUT;
    std::chrono::nanoseconds erase_timeout = drelko_core::ERASE_TIMEOUT;
};

// The connections a run holds from stage 2 until its thread ends. The MIDI connection is
// declared first, so the serial link is closed before it.
struct WorkerConnections {
    std::optional<drelko_core::MidiConnection> midi;
    std::optional<drelko_core::SerialConnection> serial;
};

// How a failed run ends: the failing stage's text and the error, which the thread reports as
// its fatal error "<failure text>: <debug text>".
struct UpdateFailure {
    std::string_view failure_text;
    drelko_core::UpdateError error;

    std::string message() const;
};

// The first steps of every failure: logs the error's debug text, shows the connection error
// and, when `midi` is given, sends RestoreUsbMidi (its result unchecked). Returns the error.
drelko_core::UpdateError handle_error(drelko_core::UpdateError error,
                                      drelko_core::MidiConnection* midi, UpdateReports& reports);

// The four stages and the completion, in order; stops at the first failure, after its
// handle_error. The connections of stage 2 are left in `connections`.
std::expected<void, UpdateFailure>
run_update(UpdateReports& reports, WorkerConnections& connections, const WorkerSetup& setup = {});

// The body of a worker thread: run_update, then, after a failure, the thread's fatal error with
// the failure's message (the crash hook logs it and ends the thread). The connections close,
// serial link first, as the thread ends.
void run_update_thread(UpdateReports& reports, const WorkerSetup& setup = {});

// The body of the worker thread that Start launches: run_update_thread with the system's
// facilities, reporting to the window behind `handle`.
void run_update_entry(WindowHandle handle);

} // namespace tessaloop
