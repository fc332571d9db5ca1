#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drelko_core/platform/midi_ports.h"

namespace sim {

// A MIDI facility with ports declared by the test. It records every open, close and sent
// message, can refuse to open a port or to send, and delivers messages to open inputs.
class FakeMidiFacility : public drelko_core::platform::MidiFacility {
public:
    struct Port {
        std::optional<std::string> name; // nullopt: the name cannot be read
        bool fails_to_open = false;
    };

    // Ports, as listed. May be changed between calls (under `lock()` while other threads run).
    std::vector<Port> inputs;
    std::vector<Port> outputs;
    bool sends_fail = false;
    // Called, outside the facility's lock, with every message sent.
    std::function<void(std::span<const std::uint8_t>)> on_send;

    std::vector<std::optional<std::string>> input_port_names(std::string_view) override;
    std::vector<std::optional<std::string>> output_port_names(std::string_view) override;
    std::expected<std::unique_ptr<drelko_core::platform::MidiInputConnection>,
                  drelko_core::platform::MidiError>
    open_input(std::size_t port, std::string_view client_name,
               drelko_core::platform::MidiInputCallback callback) override;
    std::expected<std::unique_ptr<drelko_core::platform::MidiOutputConnection>,
                  drelko_core::platform::MidiError>
    open_output(std::size_t port, std::string_view client_name) override;

    // Delivers one message to every open input.
    void deliver(std::span<const std::uint8_t> message, std::uint64_t timestamp_us = 0);

    // What happened, in order: "open input 0 as Tamberly 6", "close input 0",
    // "open output 1 as Tamberly 6", "close output 1".
    std::vector<std::string> events() const;
    std::vector<std::vector<std::uint8_t>> sent() const;
    std::size_t open_inputs() const;
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }

private:
    friend class FakeInput;
    friend class FakeOutput;
    struct OpenInput {
        int id;
        std::shared_ptr<drelko_core::platform::MidiInputCallback> callback;
    };

    mutable std::mutex mutex_;
    std::mutex delivery_mutex_; // held while a callback runs, so closing waits for it
    std::vector<std::string> events_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::vector<OpenInput> open_inputs_;
    int next_id_ = 0;
};

} // namespace sim
