/*
 * Carries MIDI between JACK's real-time process callback and an ordinary thread through two rings
 * of length-prefixed records: a 4-byte size, then the bytes. process copies incoming events into
 * received_, pokes an eventfd, and moves queued records from to_send_ into the output port.
 * take_received and send are the other thread's ends. open must succeed before anything flows, and
 * close stops the callback before the rings are reset or freed.
 */
#include "synth/jack_midi.h"

#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace synth {

namespace {

constexpr std::size_t RING_SIZE = 1 << 16;

// A record goes in whole or not at all: when space is short the message is dropped, so a reader
// never finds a header without its bytes. A 3-byte note-on takes 7 bytes.
bool push_record(jack_ringbuffer_t* ring, const std::uint8_t* bytes, std::uint32_t size) {
    if (jack_ringbuffer_write_space(ring) < sizeof size + size) return false;
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(bytes), size);
    return true;
}

// Peeks without consuming; nullopt until the whole record is readable, since the writer stores
// header and body in two steps.
std::optional<std::uint32_t> next_record_size(jack_ringbuffer_t* ring) {
    std::uint32_t size = 0;
    if (jack_ringbuffer_read_space(ring) < sizeof size) return std::nullopt;
    jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size);
    if (jack_ringbuffer_read_space(ring) < sizeof size + size) return std::nullopt;
    return size;
}

} // namespace

JackMidi::JackMidi(std::string server_name, std::string client_name)
    : server_name_(std::move(server_name)), client_name_(std::move(client_name)),
      received_(jack_ringbuffer_create(RING_SIZE)), to_send_(jack_ringbuffer_create(RING_SIZE)),
      wakeup_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

JackMidi::~JackMidi() {
    close();
    jack_ringbuffer_free(received_);
    jack_ringbuffer_free(to_send_);
    ::close(wakeup_fd_);
}

// Returns an error text, or nullopt on success or when already open. The rings are reset while no
// callback runs, dropping leftovers of an earlier session.
std::optional<std::string> JackMidi::open() {
    if (is_open()) return std::nullopt;
    jack_ringbuffer_reset(received_);
    jack_ringbuffer_reset(to_send_);
    jack_status_t status{};
    client_ = jack_client_open(client_name_.c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server_name_.c_str());
    if (client_ == nullptr) return "jack_client_open failed, status " + std::to_string(status);
    input_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    output_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (input_ == nullptr || output_ == nullptr ||
        jack_set_process_callback(client_, &JackMidi::process, this) != 0 ||
        jack_activate(client_) != 0) {
        close();
        return "cannot register or activate the MIDI ports";
    }
    return std::nullopt;
}

void JackMidi::close() {
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    input_ = output_ = nullptr;
}

// JACK may give the client a name other than the one asked for.
std::string JackMidi::actual_name() const {
    return client_ != nullptr ? jack_get_client_name(client_) : std::string();
}

int JackMidi::process(jack_nframes_t frames, void* self_pointer) {
    auto& self = *static_cast<JackMidi*>(self_pointer);
    void* input = jack_port_get_buffer(self.input_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(input);
    bool received = false;
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, input, i) == 0)
            received |=
                push_record(self.received_, event.buffer, static_cast<std::uint32_t>(event.size));
    }
    // One eventfd write per cycle however many events arrived; the counter adds up until
    // take_received drains it.
    if (received) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(self.wakeup_fd_, &one, sizeof one);
    }

    void* output = jack_port_get_buffer(self.output_, frames);
    jack_midi_clear_buffer(output);
    while (auto size = next_record_size(self.to_send_)) {
        jack_midi_data_t* slot = jack_midi_event_reserve(output, 0, *size);
        if (slot == nullptr) break; // the port's buffer is full: the rest goes next cycle
        // The header is consumed only after a slot is reserved, so a record that found no room
        // stays whole in the ring.
        jack_ringbuffer_read_advance(self.to_send_, sizeof(std::uint32_t));
        jack_ringbuffer_read(self.to_send_, reinterpret_cast<char*>(slot), *size);
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> JackMidi::take_received() {
    std::uint64_t counter = 0;
    // Draining first means a record pushed during this call is always followed by a later wakeup.
    // The eventfd is non-blocking, so an empty counter just makes the read fail.
    [[maybe_unused]] auto drained = read(wakeup_fd_, &counter, sizeof counter);
    std::vector<std::vector<std::uint8_t>> messages;
    while (auto size = next_record_size(received_)) {
        std::vector<std::uint8_t> message(*size);
        jack_ringbuffer_read_advance(received_, sizeof(std::uint32_t));
        jack_ringbuffer_read(received_, reinterpret_cast<char*>(message.data()), *size);
        messages.push_back(std::move(message));
    }
    return messages;
}

// Messages sent while closed, or when the ring is full, are dropped.
void JackMidi::send(std::span<const std::uint8_t> message) {
    if (is_open())
        push_record(to_send_, message.data(), static_cast<std::uint32_t>(message.size()));
}

} // namespace synth
