#pragma once

namespace drelko_core::platform {

// Sends what the system's MIDI libraries below RtMidi print (ALSA, JACK) to the log instead of
// the standard error output. Nothing to do where there are none.
void route_midi_library_diagnostics();

} // namespace drelko_core::platform
