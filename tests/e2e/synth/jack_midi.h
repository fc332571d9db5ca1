#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jack/jack.h>
#include <jack/ringbuffer.h>

namespace synth {

// The synth's USB MIDI side as a JACK client with one MIDI input port ("midi_in", what the
// computer sends to the synth) and one MIDI output port ("midi_out", what the synth sends).
// Closing the client takes both ports away, as unplugging does.
class JackMidi {
  public:
    JackMidi(std::string server_name, std::string client_name);
    ~JackMidi();
    JackMidi(const JackMidi&) = delete;
    JackMidi& operator=(const JackMidi&) = delete;

    std::optional<std::string> open();
    void close();
    bool is_open() const { return client_ != nullptr; }
    std::string actual_name() const;

    // Readable when messages have arrived; read it empty, then take the messages.
    int wakeup_fd() const { return wakeup_fd_; }
    std::vector<std::vector<std::uint8_t>> take_received();
    void send(std::span<const std::uint8_t> message);

  private:
    static int process(jack_nframes_t frames, void* self);

    std::string server_name_;
    std::string client_name_;
    jack_client_t* client_ = nullptr;
    jack_port_t* input_ = nullptr;
    jack_port_t* output_ = nullptr;
    // Records of a 32-bit length and the message bytes; one writer and one reader each.
    jack_ringbuffer_t* received_ = nullptr;
    jack_ringbuffer_t* to_send_ = nullptr;
    int wakeup_fd_ = -1;
};

} // namespace synth
