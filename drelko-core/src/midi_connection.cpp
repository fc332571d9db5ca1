/*
 * Finds the synth's MIDI input and output ports by name prefix, opens them, and sends fixed SysEx
 * messages through the output. open_midi_connection searches for and opens the input with the
 * caller's callback before it searches for the output. A port that is not listed ends in
 * DeviceNotFoundError, and a port that fails to open ends in ConnectionError. The facility's own
 * error text only reaches the trace log. send_sysex_command picks the stored message by the
 * command's numeric value and passes on the output's result unchanged.
 */
#include "drelko_core/midi_connection.h"

#include <utility>

#include "drelko_core/log.h"

namespace drelko_core {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = drelko_core::log::get("drelko_core::midi_connection");
    return log;
}

// The first port, in list order, whose name begins with the synth's name, byte for byte.
std::optional<std::size_t> find_synth_port(const std::vector<std::optional<std::string>>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Entries without a name are skipped, so an unreadable port never matches.
        if (names[i] && names[i]->starts_with(SYNTH_NAME)) return i;
    }
    return std::nullopt;
}

} // namespace

Result<MidiConnection> open_midi_connection(MidiInputCallback callback,
                                            platform::MidiFacility& midi) {
    logger()->trace("Opening MIDI input");
    const auto input_port = find_synth_port(midi.input_port_names(SYNTH_NAME));
    if (!input_port) return std::unexpected(UpdateError::device_not_found());

    // From here on the callback can be called; the facility releases it if the open fails.
    auto input = midi.open_input(*input_port, SYNTH_NAME, std::move(callback));
    if (!input) {
        logger()->trace("{}", input.error().text);
        return std::unexpected(UpdateError::connection_error());
    }

    logger()->trace("Opening MIDI output");
    const auto output_port = find_synth_port(midi.output_port_names(SYNTH_NAME));
    // The input is already open here, yet a missing output still fails the whole connection.
    if (!output_port) return std::unexpected(UpdateError::device_not_found());

    auto output = midi.open_output(*output_port, SYNTH_NAME);
    if (!output) {
        logger()->trace("{}", output.error().text);
        return std::unexpected(UpdateError::connection_error());
    }
    return MidiConnection(std::move(*input), std::move(*output));
}

std::expected<void, platform::MidiError> send_sysex_command(MidiConnection& connection,
                                                            UsbCommand command) {
    // The enumerator's value is the table index, and at() checks that index against the table's
    // size.
    const auto& message = USB_COMMAND_MESSAGES.at(static_cast<std::size_t>(command));
    return connection.output->send(message);
}

} // namespace drelko_core
