#pragma once

// One MIDI system that the MIDI facility can use: RtMidi over the ALSA sequencer or WinMM, or
// JACK, which the facility drives itself.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drelko_core/platform/midi_ports.h"

namespace drelko_core::platform {

// The ports one MIDI system listed, in its order.
struct MidiPortList {
    std::vector<std::optional<std::string>> names; // std::nullopt where a name cannot be read
    std::vector<unsigned int> raw_index;           // the system's own number of each listed port
};

class MidiApi {
  public:
    virtual ~MidiApi() = default;
    // What the system lists, or std::nullopt when the system cannot be used (no server, no
    // sequencer); its reasons are logged.
    virtual std::optional<MidiPortList> list_inputs() = 0;
    virtual std::optional<MidiPortList> list_outputs() = 0;
    // `index` is the system's own number of the port in the listing, `name` its name then.
    virtual std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(unsigned int index, const std::string& name, std::string_view client_name,
               MidiInputCallback callback) = 0;
    virtual std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(unsigned int index, const std::string& name, std::string_view client_name) = 0;
};

// The systems RtMidi offers here, in RtMidi's order, JACK left out.
std::vector<std::unique_ptr<MidiApi>> rtmidi_apis();
// JACK through its own library; none where the program is built without JACK.
std::unique_ptr<MidiApi> jack_midi_api();

// The name of the client through which a system's ports are listed.
inline constexpr const char* LISTING_CLIENT = "tessaloop port list";

// The names our own ports carry, so that they are never taken for the synth's.
inline constexpr std::string_view OWN_INPUT_PORT = "tessaloop input";
inline constexpr std::string_view OWN_OUTPUT_PORT = "tessaloop output";

} // namespace drelko_core::platform
