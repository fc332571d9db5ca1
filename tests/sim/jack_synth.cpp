#include "sim/jack_synth.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <utility>

namespace sim {

JackSynth::JackSynth(const std::string& server, const std::string& client_name) {
    jack_status_t status{};
    client_ = jack_client_open(client_name.c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (client_ == nullptr) {
        error_ = "cannot open the JACK client (status " + std::to_string(status) + ")";
        return;
    }
    in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (in_ == nullptr || out_ == nullptr) {
        error_ = "cannot register the MIDI ports";
        return;
    }
    if (jack_set_process_callback(client_, &JackSynth::process, this) != 0 ||
        jack_activate(client_) != 0)
        error_ = "cannot activate the JACK client";
}

JackSynth::~JackSynth() {
    if (client_ != nullptr) jack_client_close(client_); // waits for the process thread
}

std::string JackSynth::client_name() const {
    return client_ != nullptr ? jack_get_client_name(client_) : "";
}

std::string JackSynth::input_port() const {
    return in_ != nullptr ? jack_port_name(in_) : "";
}

std::string JackSynth::output_port() const {
    return out_ != nullptr ? jack_port_name(out_) : "";
}

std::vector<std::string> JackSynth::connections(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* ours = jack_port_by_name(client_, port.c_str());
    if (ours == nullptr) return names;
    const char** connected = jack_port_get_all_connections(client_, ours);
    if (connected == nullptr) return names;
    for (const char** name = connected; *name != nullptr; ++name)
        names.emplace_back(*name);
    jack_free(connected);
    return names;
}

void JackSynth::send(std::vector<std::uint8_t> message) {
    std::lock_guard lock(mutex_);
    outgoing_.push_back(std::move(message));
}

void JackSynth::set_on_message(std::function<void(std::span<const std::uint8_t>)> hook) {
    std::lock_guard lock(mutex_);
    on_message_ = std::move(hook);
}

std::size_t JackSynth::unsent() const {
    std::lock_guard lock(mutex_);
    return outgoing_.size();
}

std::vector<std::vector<std::uint8_t>> JackSynth::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool JackSynth::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

int JackSynth::process(std::uint32_t frames, void* self) {
    auto* synth = static_cast<JackSynth*>(self);
    synth->take_input(frames);
    synth->give_output(frames);
    return 0;
}

void JackSynth::take_input(std::uint32_t frames) {
    void* buffer = jack_port_get_buffer(in_, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
        std::vector<std::uint8_t> message;
        std::function<void(std::span<const std::uint8_t>)> hook;
        {
            std::lock_guard lock(mutex_);
            const bool continues = !partial_.empty() && event.buffer[0] != 0xF0;
            if (!continues) partial_.clear();
            partial_.insert(partial_.end(), event.buffer, event.buffer + event.size);
            if (partial_.front() == 0xF0 && partial_.back() != 0xF7) continue; // more to come
            message = std::exchange(partial_, {});
            received_.push_back(message);
            hook = on_message_;
        }
        arrived_.notify_all();
        if (hook) hook(message);
    }
}

void JackSynth::give_output(std::uint32_t frames) {
    void* buffer = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(buffer);
    std::lock_guard lock(mutex_);
    while (!outgoing_.empty()) {
        const auto& message = outgoing_.front();
        if (jack_midi_event_write(buffer, 0, message.data(), message.size()) != 0) break;
        outgoing_.pop_front(); // the rest waits for the next cycle
    }
}

} // namespace sim
