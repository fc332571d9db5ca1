#pragma once

// What the MIDI tests against a JACK server share: an inbox for the input callback and the
// server's view of a port's connections.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drelko_core/midi_connection.h"
#include "sim/jack_synth.h"

namespace midi_jack_support {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Looks every millisecond until `done` holds or `within` has passed; whether it holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds within = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the input callback received, for the test thread to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> messages;

    drelko_core::MidiInputCallback callback() {
        return [this](std::uint64_t, std::span<const std::uint8_t> message) {
            {
                std::lock_guard lock(mutex);
                messages.emplace_back(message.begin(), message.end());
            }
            arrived.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s, [&] { return messages.size() >= count; });
    }
    // Lets the synth send a probe (an active-sensing byte) until one arrives, then a last
    // message behind the probes still under way; returns how many messages arrived up to that
    // last one (0: no probe within 5 s).
    std::size_t wait_until_connected(sim::JackSynth& synth) {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (taken().empty() && std::chrono::steady_clock::now() < give_up) {
            synth.send({0xFE});
            std::this_thread::sleep_for(20ms);
        }
        if (taken().empty()) return 0;
        // Messages arrive in the order sent: once it is there, so are the probes before it.
        const Bytes behind_the_probes{0xBF, 0x79, 0x00};
        synth.send(behind_the_probes);
        std::unique_lock lock(mutex);
        const auto position = [&] {
            return std::find(messages.begin(), messages.end(), behind_the_probes);
        };
        if (!arrived.wait_for(lock, 5s, [&] { return position() != messages.end(); })) return 0;
        return static_cast<std::size_t>(position() - messages.begin()) + 1;
    }
    std::vector<Bytes> taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// Lets the synth send an active-sensing byte every millisecond on a thread of its own, from
// construction until destruction: the thread is stopped and joined on every way out of a test.
class KeepSending {
  public:
    explicit KeepSending(sim::JackSynth& synth)
        : thread_([this, &synth] {
              while (sending_.load()) {
                  synth.send({0xFE});
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~KeepSending() {
        sending_.store(false);
        thread_.join();
    }
    KeepSending(const KeepSending&) = delete;
    KeepSending& operator=(const KeepSending&) = delete;

  private:
    std::atomic<bool> sending_{true};
    std::thread thread_; // last: starts once `sending_` is there
};

// The ports connected to one of the synth's, once the server's graph shows `count` of them
// (connections reach the other clients with the next process cycles).
inline std::vector<std::string> connections(const sim::JackSynth& synth, const std::string& port,
                                     std::size_t count) {
    std::vector<std::string> now;
    eventually([&] { return (now = synth.connections(port)).size() == count; }, 5s);
    return now;
}

} // namespace midi_jack_support
