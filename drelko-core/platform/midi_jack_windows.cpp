#include "midi_api.h"

namespace drelko_core::platform {

// The Windows build has no JACK; WinMM is its MIDI system.
std::unique_ptr<MidiApi> jack_midi_api() {
    return nullptr;
}

} // namespace drelko_core::platform
