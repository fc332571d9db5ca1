#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "byte_ring.h"

struct _jack_client;
struct _jack_port;

namespace sim {

// The synth's USB MIDI ports as a JACK client: "midi_in" takes what the program sends, and
// "midi_out" carries what the synth sends. Messages split over several JACK events (a long
// SysEx) are put together again.
//
// The process callback takes no lock and allocates nothing (closing a client cancels its
// process thread wherever it is): it hands events to and from lock-free rings, and a message
// thread of the synth puts received messages together and hands them on.
class JackSynth {
  public:
    // Opens the client on `server` (never starting one) and activates it.
    explicit JackSynth(const std::string& server, const std::string& client_name = "Tamberly 6");
    ~JackSynth();
    JackSynth(const JackSynth&) = delete;
    JackSynth& operator=(const JackSynth&) = delete;

    // Empty when the client runs; otherwise why it does not.
    const std::string& error() const { return error_; }
    // The client's name as the server gave it, and its ports' full names.
    std::string client_name() const;
    std::string input_port() const;  // "<client>:midi_in"
    std::string output_port() const; // "<client>:midi_out"
    // The full names of the ports connected to one of ours.
    std::vector<std::string> connections(const std::string& port) const;
    // The full names of every port on the server.
    std::vector<std::string> all_ports() const;

    // Queues a message; it goes out in the next process cycle.
    void send(const std::vector<std::uint8_t>& message);
    // Queues a message cut into parts, each its own JACK event, as a long SysEx message comes;
    // nothing that another thread sends goes out between them.
    void send_parts(const std::vector<std::vector<std::uint8_t>>& parts);
    // Called on the synth's message thread with every message received; may call send().
    void set_on_message(std::function<void(std::span<const std::uint8_t>)> hook);

    std::size_t unsent() const; // messages queued by send() that have not gone out yet
    std::vector<std::vector<std::uint8_t>> received() const;
    // Waits until at least `count` messages have been received, or `timeout` has passed.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    static int process(std::uint32_t frames, void* self);
    void take_input(std::uint32_t frames);
    void give_output(std::uint32_t frames);
    void hand_on_messages();

    std::string error_;
    _jack_client* client_ = nullptr;
    _jack_port* in_ = nullptr;
    _jack_port* out_ = nullptr;

    // Between the process callback and the other threads.
    drelko_core::platform::ByteRing incoming_{1 << 20}; // events: size, then bytes
    drelko_core::platform::ByteRing outgoing_{1 << 20}; // messages: size, then bytes
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::mutex send_mutex_; // one writer of `outgoing_` at a time

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::function<void(std::span<const std::uint8_t>)> on_message_;
    std::atomic<bool> stop_{false};
    std::thread message_thread_;
};

} // namespace sim
