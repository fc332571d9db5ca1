#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drelko_core::platform {

// Called on the MIDI facility's input thread with the time stamp in microseconds and the bytes
// of every message, SysEx included.
using MidiInputCallback = std::function<void(std::uint64_t, std::span<const std::uint8_t>)>;

// A connect or send error of the MIDI facility.
struct MidiError {
    enum class Kind { InvalidPort, Other };
    Kind kind = Kind::Other;
    std::string text; // the full text, as logged
};

class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default; // stops delivery, then releases the callback
};

class MidiOutputConnection {
public:
    virtual ~MidiOutputConnection() = default; // closes the port
    virtual std::expected<void, MidiError> send(std::span<const std::uint8_t> message) = 0;
};

class MidiFacility {
public:
    virtual ~MidiFacility() = default;
    // Port names in a stable order, as listed for a connection named `client_name`;
    // std::nullopt where a name cannot be read.
    virtual std::vector<std::optional<std::string>> input_port_names(std::string_view client_name) = 0;
    virtual std::vector<std::optional<std::string>> output_port_names(std::string_view client_name) = 0;
    // Index into the last list returned on this thread; the connection is opened under
    // `client_name`, through what that listing made where the system allows.
    virtual std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(std::size_t port, std::string_view client_name, MidiInputCallback callback) = 0;
    virtual std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(std::size_t port, std::string_view client_name) = 0;
};

// The MIDI systems of this machine: the ALSA sequencer and JACK on Linux, WinMM on Windows.
MidiFacility& system_midi_facility();

} // namespace drelko_core::platform
