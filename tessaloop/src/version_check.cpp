#include "version_check.h"

#include "drelko_core/log.h"
#include "drelko_core/midi_connection.h"
#include "tessaloop/ui/updater_window.h"
#include "version_reply.h"

namespace tessaloop {

VersionCheckFacilities system_version_check_facilities() {
    const drelko_core::platform::Facilities& system = drelko_core::platform::system_facilities();
    return {system.midi, system.sleep, [] { return std::chrono::steady_clock::now(); }};
}

std::shared_ptr<SharedVersion> ask_synth_version(const VersionCheckFacilities& os) {
    const auto log = drelko_core::log::get("tessaloop");
    auto version = std::make_shared<SharedVersion>(VERSION_UNKNOWN);

    log->debug("Opening MIDI connection");
    auto midi = drelko_core::open_midi_connection(version_reply_callback(version), os.midi);
    if (!midi) {
        log->error("Failed to open MIDI connection to check version: {}",
                   drelko_core::to_debug_text(midi.error()));
        return version;
    }

    version->replace(VERSION_ASSUMED);
    log->debug("Requesting version from synth");
    (void)drelko_core::send_sysex_command(*midi, drelko_core::UsbCommand::RequestVersion);
    const auto start = os.now();
    // Each look compares before it reads the clock, so a reply that arrives during the last
    // pause is still taken.
    while (version->equals(VERSION_ASSUMED)) {
        if (os.now() - start >= VERSION_REPLY_WAIT) break;
        os.sleep(VERSION_POLL_INTERVAL);
    }
    return version; // closes the connection: input first, then output
}

void check_version(WindowHandle handle) {
    auto version = ask_synth_version();
    // A post after the event loop has ended is dropped, like every other post.
    post_to_ui([handle, version = std::move(version)] { apply_version(handle, version); });
}

void apply_version(const WindowHandle& handle, const std::shared_ptr<SharedVersion>& version) {
    const std::shared_ptr<ui::UpdaterWindow> window = handle.upgrade();
    if (!window) return;
    VersionTexts texts = version_texts(version->copy());
    if (texts.new_version) window->new_version = std::move(*texts.new_version);
    window->current_version = std::move(texts.current_version);
}

} // namespace tessaloop
