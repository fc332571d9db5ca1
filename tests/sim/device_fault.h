#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sim {

// One chunk of a simulated device's answer, as the transport should deliver it.
struct Reply {
    std::vector<std::uint8_t> bytes;
    // How long after the previous chunk (or after the write that caused it) the bytes arrive.
    std::chrono::nanoseconds delay{0};
    // In place of bytes: the next read of the port fails with an I/O error.
    bool io_error = false;
};

// What a simulated device does in place of one normal answer.
struct Fault {
    enum class Kind {
        Nack,    // answers its refusal byte instead
        Stray,   // sends `stray` bytes, `delay` apart, before the normal answer
        Silence, // answers nothing
        IoError, // the port reports an I/O error where the answer would be
        Slow,    // answers normally after `delay`
    };
    Kind kind = Kind::Silence;
    std::vector<std::uint8_t> stray;
    std::chrono::nanoseconds delay{0};

    static Fault nack() { return {Kind::Nack, {}, {}}; }
    static Fault stray_bytes(std::vector<std::uint8_t> bytes,
                             std::chrono::nanoseconds spacing = {}) {
        return {Kind::Stray, std::move(bytes), spacing};
    }
    static Fault silence() { return {Kind::Silence, {}, {}}; }
    static Fault io_error() { return {Kind::IoError, {}, {}}; }
    static Fault slow(std::chrono::nanoseconds delay) { return {Kind::Slow, {}, delay}; }
};

// The faults injected into a device, each for one answer: the one at `step` number `index`.
template <class Step> class FaultPlan {
  public:
    // Replaces the answer at (step, index), once; a later inject at the same point wins.
    void inject(Step step, std::size_t index, Fault fault) {
        faults_.insert_or_assign({step, index}, std::move(fault));
    }
    // The fault for the answer at (step, index), if any; it is used up.
    std::optional<Fault> take(Step step, std::size_t index) {
        auto node = faults_.extract({step, index});
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
    }

  private:
    std::map<std::pair<Step, std::size_t>, Fault> faults_;
};

// The replies for one answer byte, changed by `fault` where there is one. `refusal` is the byte
// that a Nack sends.
std::vector<Reply> answer(std::uint8_t byte, const std::optional<Fault>& fault,
                          std::uint8_t refusal);

// A device behind a serial link: bytes in, replies out. Not thread-safe; the transport that
// wraps it serialises the calls.
class SimDevice {
  public:
    virtual ~SimDevice() = default;
    virtual void receive(std::span<const std::uint8_t> bytes) = 0;
    // What the device has sent since the last call, its spontaneous output included.
    virtual std::vector<Reply> take_output() = 0;
    // The port's buffers were purged.
    virtual void purged() {}
};

} // namespace sim
