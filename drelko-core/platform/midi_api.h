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

// What a listing leaves for the open that follows it: the system's client through which the
// ports were listed, which the connection then uses, so that it needs no client of its own.
// Released, with its client, when nothing opens through it.
class MidiListingSession {
  public:
    virtual ~MidiListingSession() = default;
};

// The ports one MIDI system listed, in its order.
struct MidiPortList {
    std::vector<std::optional<std::string>> names; // std::nullopt where a name cannot be read
    std::vector<unsigned int> raw_index;           // the system's own number of each listed port
    std::unique_ptr<MidiListingSession> session;   // none where the system keeps no client
};

class MidiApi {
  public:
    virtual ~MidiApi() = default;
    // What the system lists to a connection named `client_name`, or std::nullopt when the
    // system cannot be used (no server, no sequencer); its reasons are logged.
    virtual std::optional<MidiPortList> list_inputs(std::string_view client_name) = 0;
    virtual std::optional<MidiPortList> list_outputs(std::string_view client_name) = 0;
    // `index` is the system's own number of the port in the listing, `name` its name then, and
    // `session` what that listing left (or none).
    virtual std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(unsigned int index, const std::string& name, std::string_view client_name,
               MidiInputCallback callback, std::unique_ptr<MidiListingSession> session) = 0;
    virtual std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(unsigned int index, const std::string& name, std::string_view client_name,
                std::unique_ptr<MidiListingSession> session) = 0;
};

// The MIDI facility over the given systems, probed in their order.
std::unique_ptr<MidiFacility> midi_facility_over(std::vector<std::unique_ptr<MidiApi>> systems);

// The systems RtMidi offers here, in RtMidi's order, JACK left out.
std::vector<std::unique_ptr<MidiApi>> rtmidi_apis();
// JACK through its own library; none where the program is built without JACK.
std::unique_ptr<MidiApi> jack_midi_api();

// The names our own ports carry, so that they are never taken for the synth's.
inline constexpr std::string_view OWN_INPUT_PORT = "tessaloop input";
inline constexpr std::string_view OWN_OUTPUT_PORT = "tessaloop output";

} // namespace drelko_core::platform
