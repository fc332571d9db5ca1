#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "drelko_core/platform/facilities.h"
#include "shared_version.h"
#include "version_texts.h"
#include "window_handle.h"

namespace tessaloop {

inline constexpr std::chrono::milliseconds VERSION_POLL_INTERVAL{100};
// The wait ends at the first look at which this much time has passed.
inline constexpr std::chrono::milliseconds VERSION_REPLY_WAIT{5000};

// What the version check needs of the system; tests hand in a fake MIDI facility and clock.
struct VersionCheckFacilities {
    drelko_core::platform::MidiFacility& midi;
    drelko_core::platform::SleepFunction sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};
// The system's MIDI facility, sleep and monotonic clock.
VersionCheckFacilities system_version_check_facilities();

// Asks the synth for its version over MIDI and waits for the reply; the MIDI connection is
// closed again when this returns. The result holds "Unknown", "1.0", the reply's text or
// "Corrupted".
std::shared_ptr<SharedVersion>
ask_synth_version(const VersionCheckFacilities& os = system_version_check_facilities());

// The body of the version-check thread: asks the synth for its version, then posts
// apply_version with the result to the UI thread.
void check_version(WindowHandle handle);

// On the UI thread, while the window exists: writes new_version when the synth's version is
// newer than the carried one, then current_version.
void apply_version(const WindowHandle& handle, const std::shared_ptr<SharedVersion>& version);

} // namespace tessaloop
