/*
 * An in-memory MIDI facility for tests. It serves the port lists the test sets and records every
 * open, close and failed open as an event string. Its outputs record each sent message and then
 * call an optional on_send hook. Its inputs register callbacks that deliver() invokes. mutex_
 * guards all recorded state. delivery_mutex_ keeps an input from closing while a delivery is
 * calling callbacks, and both the input destructor and deliver take delivery_mutex_ before mutex_.
 */
#include "sim/fake_midi.h"

#include <algorithm>

namespace sim {

using drelko_core::platform::MidiError;

class FakeInput : public drelko_core::platform::MidiInputConnection {
public:
    FakeInput(FakeMidiFacility& owner, int id, std::size_t port) : owner_(owner), id_(id), port_(port) {}
    // Taking delivery_mutex_ first makes closing wait for any delivery in progress, so once the
    // input is gone its callback is no longer called.
    ~FakeInput() override {
        std::lock_guard delivery(owner_.delivery_mutex_);
        std::lock_guard lock(owner_.mutex_);
        // Removes the entry by id, because the same port can be open more than once.
        std::erase_if(owner_.open_inputs_, [&](const auto& in) { return in.id == id_; });
        owner_.events_.push_back("close input " + std::to_string(port_));
    }

private:
    FakeMidiFacility& owner_;
    int id_;
    std::size_t port_;
};

class FakeOutput : public drelko_core::platform::MidiOutputConnection {
public:
    FakeOutput(FakeMidiFacility& owner, std::size_t port) : owner_(owner), port_(port) {}
    ~FakeOutput() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.events_.push_back("close output " + std::to_string(port_));
    }
    // When sends_fail is set, the message is refused before it is recorded, so sent() holds only
    // accepted messages.
    std::expected<void, MidiError> send(std::span<const std::uint8_t> message) override {
        std::function<void(std::span<const std::uint8_t>)> hook;
        {
            std::lock_guard lock(owner_.mutex_);
            if (owner_.sends_fail) return std::unexpected(MidiError{MidiError::Kind::Other, "send failed"});
            owner_.sent_.emplace_back(message.begin(), message.end());
            // The hook is copied under the lock and called after it is released, so a hook may
            // lock the facility itself without deadlocking.
            hook = owner_.on_send;
        }
        if (hook) hook(message);
        return {};
    }

private:
    FakeMidiFacility& owner_;
    std::size_t port_;
};

static std::vector<std::optional<std::string>> names_of(const std::vector<FakeMidiFacility::Port>& ports) {
    std::vector<std::optional<std::string>> names;
    for (const auto& p : ports) names.push_back(p.name);
    return names;
}

// The client name is ignored; the lists come straight from the test's port setup.
std::vector<std::optional<std::string>> FakeMidiFacility::input_port_names(std::string_view) {
    std::lock_guard l(mutex_);
    return names_of(inputs);
}

std::vector<std::optional<std::string>> FakeMidiFacility::output_port_names(std::string_view) {
    std::lock_guard l(mutex_);
    return names_of(outputs);
}

std::expected<std::unique_ptr<drelko_core::platform::MidiInputConnection>, MidiError>
FakeMidiFacility::open_input(std::size_t port, std::string_view client_name,
                             drelko_core::platform::MidiInputCallback callback) {
    std::lock_guard l(mutex_);
    // An out-of-range port fails as InvalidPort without recording an event; a port marked
    // fails_to_open records "failed input N".
    if (port >= inputs.size())
        return std::unexpected(MidiError{MidiError::Kind::InvalidPort, "invalid port"});
    if (inputs[port].fails_to_open) {
        events_.push_back("failed input " + std::to_string(port));
        return std::unexpected(MidiError{MidiError::Kind::Other, "failed to open input port"});
    }
    events_.push_back("open input " + std::to_string(port) + " as " + std::string(client_name));
    // Ids grow per facility and are never reused, so a closing input removes only its own entry.
    const int id = next_id_++;
    open_inputs_.push_back(
        {id, std::make_shared<drelko_core::platform::MidiInputCallback>(std::move(callback))});
    return std::make_unique<FakeInput>(*this, id, port);
}

std::expected<std::unique_ptr<drelko_core::platform::MidiOutputConnection>, MidiError>
FakeMidiFacility::open_output(std::size_t port, std::string_view client_name) {
    std::lock_guard l(mutex_);
    if (port >= outputs.size())
        return std::unexpected(MidiError{MidiError::Kind::InvalidPort, "invalid port"});
    if (outputs[port].fails_to_open) {
        events_.push_back("failed output " + std::to_string(port));
        return std::unexpected(MidiError{MidiError::Kind::Other, "failed to open output port"});
    }
    events_.push_back("open output " + std::to_string(port) + " as " + std::string(client_name));
    return std::make_unique<FakeOutput>(*this, port);
}

void FakeMidiFacility::deliver(std::span<const std::uint8_t> message, std::uint64_t timestamp_us) {
    std::lock_guard delivery(delivery_mutex_);
    std::vector<std::shared_ptr<drelko_core::platform::MidiInputCallback>> callbacks;
    {
        std::lock_guard l(mutex_);
        for (const auto& in : open_inputs_) callbacks.push_back(in.callback);
    }
    // Callbacks run outside mutex_ but under delivery_mutex_; an empty callback is skipped.
    for (auto& cb : callbacks)
        if (*cb) (*cb)(timestamp_us, message);
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep sending
// or closing.
std::vector<std::string> FakeMidiFacility::events() const {
    std::lock_guard l(mutex_);
    return events_;
}

std::vector<std::vector<std::uint8_t>> FakeMidiFacility::sent() const {
    std::lock_guard l(mutex_);
    return sent_;
}

std::size_t FakeMidiFacility::open_inputs() const {
    std::lock_guard l(mutex_);
    return open_inputs_.size();
}

} // namespace sim
