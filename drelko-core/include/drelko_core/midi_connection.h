/*
 * Declares the synth's MIDI port name, the SysEx messages for its USB board commands, and the
 * class that owns a pair of MIDI ports. open_midi_connection returns a MidiConnection, and
 * send_sysex_command takes one together with a UsbCommand. MidiConnection holds both ports through
 * unique pointers and always releases them in the same order: input before output.
 */
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "drelko_core/platform/midi_ports.h"
#include "drelko_core/update_error.h"

namespace drelko_core {

using platform::MidiInputCallback;

inline constexpr std::string_view SYNTH_NAME = "Tamberly 6";

enum class UsbCommand : std::uint8_t {
    BootMassStorage = 0,
    StartBootloader = 1,
    StartVoice = 2,
    RestoreUsbMidi = 3,
    RequestVersion = 4,
};

// Holds one eight-byte message per UsbCommand: five rows for the five enumerators, valued 0 to 4.
inline constexpr std::array<std::array<std::uint8_t, 8>, 5> USB_COMMAND_MESSAGES = {{
    {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x00, 0xF7},
    {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x01, 0xF7},
    {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x02, 0xF7},
    {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x03, 0xF7},
    {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x04, 0xF7},
}};

// The synth's MIDI input and output. Releasing it closes the input first, then the output.
class MidiConnection {
public:
    MidiConnection(std::unique_ptr<platform::MidiInputConnection> input,
                   std::unique_ptr<platform::MidiOutputConnection> output)
        : input(std::move(input)), output(std::move(output)) {}
    MidiConnection(MidiConnection&&) = default;
    // Closes this connection's own ports before taking the other's, so the old input and output
    // are released in the same order as in the destructor.
    MidiConnection& operator=(MidiConnection&& other) {
        close();
        input = std::move(other.input);
        output = std::move(other.output);
        return *this;
    }
    ~MidiConnection() { close(); }

    std::unique_ptr<platform::MidiInputConnection> input;
    std::unique_ptr<platform::MidiOutputConnection> output;

private:
    void close() {
        input.reset();
        output.reset();
    }
};

Result<MidiConnection>
open_midi_connection(MidiInputCallback callback,
                     platform::MidiFacility& midi = platform::system_midi_facility());

std::expected<void, platform::MidiError> send_sysex_command(MidiConnection& connection,
                                                            UsbCommand command);

} // namespace drelko_core
