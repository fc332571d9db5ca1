#include "midi_diagnostics.h"

namespace drelko_core::platform {

// WinMM prints nothing of its own; RtMidi's messages go through its error callback.
void route_midi_library_diagnostics() {}

} // namespace drelko_core::platform
