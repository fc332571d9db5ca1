/*
 * Runs a JACK client that stands in for the synth. The constructor opens the client, registers one
 * MIDI input and one MIDI output port, starts a message thread and then activates the process
 * callback. On each cycle, process() copies incoming events into `incoming_` as a 32-bit size
 * followed by the bytes. It also moves whole messages that send_parts() queued in `outgoing_` into
 * the output buffer. The message thread pops events, joins SysEx parts until an 0xF7 ends them,
 * stores each message under `mutex_`, wakes wait_for() and calls the hook outside the lock.
 */
#include "sim/jack_synth.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <utility>

namespace sim {
namespace {

// Views a value's own bytes, so the 32-bit size headers in the rings are pushed, peeked and popped
// like message bytes; the span is valid only while `value` lives.
template <class T> std::span<const std::uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}
template <class T> std::span<std::uint8_t> bytes_of(T& value) {
    return {reinterpret_cast<std::uint8_t*>(&value), sizeof value};
}

} // namespace

// Each failing step writes error_ and returns early, so the ports, the thread and the callback are
// set up only once the steps before them have worked.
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
    // The thread starts before activation, so it is already popping by the time the first cycle
    // can push into incoming_.
    message_thread_ = std::thread([this] { hand_on_messages(); });
    if (jack_set_process_callback(client_, &JackSynth::process, this) != 0 ||
        jack_activate(client_) != 0)
        error_ = "cannot activate the JACK client";
}

JackSynth::~JackSynth() {
    // Closing first means no cycle touches the rings once stop_ is set; stop_ then ends the
    // message thread's loop and any send_parts() call that is waiting for room.
    if (client_ != nullptr) jack_client_close(client_); // ends the process thread
    stop_.store(true);
    if (message_thread_.joinable()) message_thread_.join();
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

// An unknown name or an unconnected port gives an empty list; JACK's array is copied and then
// freed with jack_free.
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

std::vector<std::string> JackSynth::all_ports() const {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client_, nullptr, nullptr, 0);
    if (ports == nullptr) return names;
    for (const char** name = ports; *name != nullptr; ++name)
        names.emplace_back(*name);
    jack_free(ports);
    return names;
}

void JackSynth::send(const std::vector<std::uint8_t>& message) {
    send_parts({message});
}

// send_mutex_ keeps one call's parts next to each other in outgoing_. When the ring is full, the
// call sleeps 1 ms and retries, and it returns early without counting the rest once stop_ is set.
// queued_ counts parts, so a SysEx sent in 3 parts adds 3.
void JackSynth::send_parts(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::lock_guard lock(send_mutex_);
    for (const auto& part : parts) {
        const auto size = static_cast<std::uint32_t>(part.size());
        while (!outgoing_.push(bytes_of(size), part)) { // full: the process cycles make room
            if (stop_.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        queued_.fetch_add(1);
    }
}

void JackSynth::set_on_message(std::function<void(std::span<const std::uint8_t>)> hook) {
    std::lock_guard lock(mutex_);
    on_message_ = std::move(hook);
}

std::size_t JackSynth::unsent() const {
    return static_cast<std::size_t>(queued_.load() - sent_.load());
}

std::vector<std::vector<std::uint8_t>> JackSynth::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool JackSynth::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// Runs on JACK's process thread with the cycle's frame count; returning 0 tells JACK the cycle
// went well.
int JackSynth::process(std::uint32_t frames, void* self) {
    auto* synth = static_cast<JackSynth*>(self);
    synth->take_input(frames);
    synth->give_output(frames);
    return 0;
}

// Unreadable or empty events are skipped, and each event's time within the cycle is not kept.
void JackSynth::take_input(std::uint32_t frames) {
    void* buffer = jack_port_get_buffer(in_, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
        const auto size = static_cast<std::uint32_t>(event.size);
        incoming_.push(bytes_of(size), std::span<const std::uint8_t>(event.buffer, event.size));
    }
}

// The loop peeks at the size without removing it and goes on only when the whole message is
// readable. For example, a 3-byte note-on needs 4 + 3 = 7 bytes, so a message still being pushed
// is left for a later cycle. Every event is placed at frame 0.
void JackSynth::give_output(std::uint32_t frames) {
    void* buffer = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(buffer);
    std::uint32_t size = 0;
    while (outgoing_.peek(bytes_of(size)) && outgoing_.readable() >= sizeof size + size) {
        jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size);
        if (event == nullptr) break; // the rest waits for the next cycle
        outgoing_.drop(sizeof size);
        outgoing_.pop(std::span(event, size));
        sent_.fetch_add(1);
    }
}

// When incoming_ is empty, the thread sleeps 1 ms before looking again.
void JackSynth::hand_on_messages() {
    std::vector<std::uint8_t> partial; // a SysEx still waiting for its end
    std::vector<std::uint8_t> event;
    while (!stop_.load()) {
        std::uint32_t size = 0;
        if (!incoming_.pop(bytes_of(size))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        event.resize(size);
        incoming_.pop(event);
        // Example: events F0 41 10 and then 42 F7. The first starts partial; its last byte is not
        // F7, so the loop continues. The second does not start with F0, so it is appended, giving
        // F0 41 10 42 F7, which is handed on. A new F0 drops an unfinished partial, and a note-on
        // such as 90 3C 64 passes at once.
        const bool continues = !partial.empty() && event[0] != 0xF0;
        if (!continues) partial.clear();
        partial.insert(partial.end(), event.begin(), event.end());
        if (partial.front() == 0xF0 && partial.back() != 0xF7) continue; // more to come
        const std::vector<std::uint8_t> message = std::exchange(partial, {});
        // The hook is copied under the lock and called after it is released, so it may call send()
        // or set_on_message() without deadlocking.
        std::function<void(std::span<const std::uint8_t>)> hook;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(message);
            hook = on_message_;
        }
        arrived_.notify_all();
        if (hook) hook(message);
    }
}

} // namespace sim
