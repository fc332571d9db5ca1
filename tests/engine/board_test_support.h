#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drelko_core/midi_connection.h"
#include "drelko_core/update_progress.h"
#include "sim/fake_midi.h"
#include "support/log_capture.h"
#include "util/fatal.h"

namespace board_test {

using Bytes = std::vector<std::uint8_t>;

// The log target of the board procedures.
inline constexpr const char* FIRMWARE_UPDATE = "drelko_core::firmware_update";

// Every UpdateProgress call, in order: "status <text>", "progress <value>", "busy on|off".
struct RecordingProgress : drelko_core::UpdateProgress {
    std::vector<std::string> calls;
    std::vector<float> fractions;

    void set_status(std::string status) override { calls.push_back("status " + status); }
    void set_progress(float fraction) override {
        calls.push_back(fmt::format("progress {}", fraction));
        fractions.push_back(fraction);
    }
    void set_busy(bool busy) override { calls.push_back(busy ? "busy on" : "busy off"); }
};

inline const std::vector<std::string> START_CALLS = {"status Connecting...", "progress 0",
                                                     "busy on"};

// Bytes that differ from their neighbours and from the simulators' old flash contents.
inline Bytes test_image(std::size_t size, std::uint32_t seed = 1) {
    Bytes image(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : image) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 7);
    }
    return image;
}

inline Bytes command_message(drelko_core::UsbCommand command) {
    const auto& m = drelko_core::USB_COMMAND_MESSAGES[static_cast<std::size_t>(command)];
    return Bytes(m.begin(), m.end());
}

// The synth's one MIDI port pair, as the only ports of the fake facility.
inline void add_synth_ports(sim::FakeMidiFacility& ports) {
    ports.inputs = {{"Tamberly 6 MIDI 1"}};
    ports.outputs = {{"Tamberly 6 MIDI 1"}};
}

// A MIDI connection on the fake facility's one synth port pair.
inline drelko_core::MidiConnection open_fake_midi(sim::FakeMidiFacility& ports) {
    add_synth_ports(ports);
    auto input = ports.open_input(0, "Tamberly 6", {});
    auto output = ports.open_output(0, "Tamberly 6");
    return drelko_core::MidiConnection(std::move(*input), std::move(*output));
}

// A fatal error thrown as an exception, so a test can look at what happened before it.
struct Panic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While it lives, util::fatal_error throws Panic instead of ending the program.
class ThrowingPanics {
  public:
    ThrowingPanics() { util::set_panic_handler(&raise); }
    ~ThrowingPanics() { util::set_panic_handler(nullptr); }

  private:
    static void raise(std::string_view message, const std::source_location&) {
        throw Panic(std::string(message));
    }
};

} // namespace board_test
