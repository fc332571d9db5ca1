/*
 * Helpers for the engine's board tests: the bytes of a USB command message, a MIDI connection on
 * the fake MIDI facility with only the synth's port pair, and the captured log records of the
 * board procedures.
 */
#pragma once

#include <memory>

#include "board_test_support.h"
#include "drelko_core/midi_connection.h"
#include "sim/fake_midi.h"

namespace board_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes command_message(drelko_core::UsbCommand command) {
    // The command's enum value is used as its index into the message table.
    const auto& m = drelko_core::USB_COMMAND_MESSAGES[static_cast<std::size_t>(command)];
    return Bytes(m.begin(), m.end());
}

// A MIDI connection on the fake facility's one synth port pair.
inline drelko_core::MidiConnection open_fake_midi(sim::FakeMidiFacility& ports) {
    // Assignment replaces any ports set before, so index 0 in the opens below is the synth's pair.
    ports.inputs = {{"Tamberly 6 MIDI 1"}};
    ports.outputs = {{"Tamberly 6 MIDI 1"}};
    auto input = ports.open_input(0, "Tamberly 6", {});
    auto output = ports.open_output(0, "Tamberly 6");
    return drelko_core::MidiConnection(std::move(*input), std::move(*output));
}

} // namespace board_test

#include "support/log_capture.h"

namespace board_test {

inline constexpr const char* FIRMWARE_UPDATE = "drelko_core::firmware_update";

// The records of the board procedures' log target.
inline std::vector<test_support::LogRecord> firmware_records(const test_support::LogCapture& logs) {
    std::vector<test_support::LogRecord> records;
    // Keeps, in capture order, only records whose module path equals the target exactly.
    for (const auto& r : logs.records())
        if (r.module_path == FIRMWARE_UPDATE) records.push_back(r);
    return records;
}

} // namespace board_test
