/*
 * Scripts a serial port for tests. PortScript keeps its state under one mutex: queued read
 * replies, failures to inject per operation, the port time-out, the write chunk size, a write
 * hook, and a record of every call and write. ScriptedPort forwards read, write and purge to a
 * shared PortScript and counts itself as open from its construction to its destruction.
 * ScriptedSerialFacility lists fixed ports, records each open's name and settings, refuses the
 * names in failing_ports, and otherwise hands out a ScriptedPort over its script. Delays and the
 * write hook run after the lock is released, so other threads can use the script meanwhile.
 */
#include "sim/scripted_port.h"

#include <algorithm>
#include <thread>

namespace sim {

using drelko_core::platform::SerialPort;
using drelko_core::platform::SerialPortInfo;
using drelko_core::platform::SerialSettings;

namespace {

// Several ports may share one script, so they share its replies and records; open_ports() counts
// the live ones.
class ScriptedPort : public SerialPort {
  public:
    explicit ScriptedPort(std::shared_ptr<PortScript> script) : script_(std::move(script)) {
        script_->opened();
    }
    ~ScriptedPort() override { script_->closed(); }

    std::expected<std::size_t, PortError> read(std::span<std::uint8_t> buffer) override {
        return script_->read(buffer);
    }
    std::expected<std::size_t, PortError> write(std::span<const std::uint8_t> bytes) override {
        return script_->write(bytes);
    }
    std::expected<void, PortError> purge() override { return script_->purge(); }

  private:
    std::shared_ptr<PortScript> script_;
};

// Zero or negative delays return at once.
void wait(std::chrono::nanoseconds delay) {
    if (delay > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(delay);
}

PortError timed_out() {
    return port_error(PortError::Kind::TimedOut, 0, "Operation timed out");
}

} // namespace

void PortScript::queue_read(std::vector<std::uint8_t> bytes, std::chrono::nanoseconds delay) {
    std::lock_guard lock(mutex_);
    replies_.push_back({std::move(bytes), std::nullopt, delay});
}

void PortScript::queue_read_error(PortError error, std::chrono::nanoseconds delay) {
    std::lock_guard lock(mutex_);
    replies_.push_back({{}, std::move(error), delay});
}

// `after` matching calls pass first, then `count` calls fail. For example, (Write, 2, e, 1) lets
// the first write through, fails the second and third, and passes the rest.
void PortScript::fail_next(PortOp op, int count, PortError error, int after) {
    std::lock_guard lock(mutex_);
    failures_.push_back({op, after, count, std::move(error)});
}

void PortScript::set_port_timeout(std::chrono::nanoseconds timeout) {
    std::lock_guard lock(mutex_);
    port_timeout_ = timeout;
}

void PortScript::set_write_chunk(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    write_chunk_ = bytes;
}

void PortScript::set_on_write(std::function<void(std::span<const std::uint8_t>)> hook) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(hook);
}

// Called with mutex_ held, and records each call before deciding, failing ones included. Only the
// first entry for `op` that still has failures left is consulted, so a later entry waits until it
// is used up; used-up entries stay in failures_ and are passed over.
std::optional<PortError> PortScript::take_failure(PortOp op, std::size_t size) {
    calls_.push_back({op, size, std::chrono::steady_clock::now()});
    for (auto& failure : failures_) {
        if (failure.op != op || failure.remaining <= 0) continue;
        if (failure.skip > 0) {
            --failure.skip;
            return std::nullopt;
        }
        --failure.remaining;
        return failure.error;
    }
    return std::nullopt;
}

// Order: an injected failure comes first, then a time-out after port_timeout_ when nothing is
// queued.
std::expected<std::size_t, PortError> PortScript::read(std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    if (auto failure = take_failure(PortOp::Read, buffer.size())) return std::unexpected(*failure);
    if (replies_.empty()) {
        const auto delay = port_timeout_;
        lock.unlock();
        wait(delay);
        return std::unexpected(timed_out());
    }
    Reply& front = replies_.front();
    // The delay is reset to zero, so a reply read in pieces waits only before its first piece. For
    // example, 10 bytes read into a 4-byte buffer come as 4, 4 and 2, and the reply is popped
    // after the last.
    const auto delay = std::exchange(front.delay, std::chrono::nanoseconds::zero());
    std::expected<std::size_t, PortError> result;
    if (front.error) {
        result = std::unexpected(*front.error);
        replies_.pop_front();
    } else {
        const std::size_t n = std::min(buffer.size(), front.bytes.size());
        std::copy_n(front.bytes.begin(), n, buffer.begin());
        front.bytes.erase(front.bytes.begin(),
                          front.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.bytes.empty()) replies_.pop_front();
        result = n;
    }
    lock.unlock();
    wait(delay);
    return result;
}

// At most write_chunk_ bytes are taken per call, and only those are recorded. For example, with a
// chunk of 3, an 8-byte write returns 3 and the caller must write again. A chunk of 0 makes every
// non-empty write time out.
std::expected<std::size_t, PortError> PortScript::write(std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    if (auto failure = take_failure(PortOp::Write, bytes.size())) return std::unexpected(*failure);
    const std::size_t n = std::min(bytes.size(), write_chunk_);
    if (n == 0 && !bytes.empty()) {
        const auto delay = port_timeout_;
        lock.unlock();
        wait(delay);
        return std::unexpected(timed_out());
    }
    // An empty write still adds an empty entry here, but it does not call the hook.
    writes_.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    auto hook = on_write_;
    lock.unlock();
    if (hook && n > 0) hook(bytes.first(n));
    return n;
}

std::expected<void, PortError> PortScript::purge() {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(PortOp::Purge, 0)) return std::unexpected(*failure);
    return {};
}

void PortScript::opened() {
    std::lock_guard lock(mutex_);
    ++open_ports_;
}

void PortScript::closed() {
    std::lock_guard lock(mutex_);
    --open_ports_;
}

// Joins every accepted chunk in order; writes() keeps each call's chunk apart.
std::vector<std::uint8_t> PortScript::written() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> all;
    for (const auto& w : writes_)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

std::vector<std::vector<std::uint8_t>> PortScript::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<PortCall> PortScript::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t PortScript::calls_of(PortOp op) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const PortCall& c) { return c.op == op; }));
}

std::size_t PortScript::pending_reads() const {
    std::lock_guard lock(mutex_);
    return replies_.size();
}

int PortScript::open_ports() const {
    std::lock_guard lock(mutex_);
    return open_ports_;
}

// These public fields are read without the lock; list_error, when set, wins over ports.
std::expected<std::vector<SerialPortInfo>, PortError> ScriptedSerialFacility::list_ports() {
    if (list_error) return std::unexpected(*list_error);
    return ports;
}

std::expected<std::unique_ptr<SerialPort>, PortError>
ScriptedSerialFacility::open(const std::string& name, const SerialSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        // The name and settings are recorded even when the open is then refused.
        opened_.push_back(name);
        last_settings_ = settings;
    }
    if (std::find(failing_ports.begin(), failing_ports.end(), name) != failing_ports.end())
        return std::unexpected(
            port_error(PortError::Kind::NotFound, 2, "No such file or directory"));
    return std::make_unique<ScriptedPort>(script);
}

std::vector<std::string> ScriptedSerialFacility::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<SerialSettings> ScriptedSerialFacility::last_settings() const {
    std::lock_guard lock(mutex_);
    return last_settings_;
}

SerialPortInfo usb_port(std::string name, std::uint16_t vendor_id, std::uint16_t product_id,
                        std::optional<std::string> serial) {
    return SerialPortInfo{std::move(name), true, vendor_id, product_id, std::move(serial)};
}

PortError port_error(PortError::Kind kind, int code, std::string message) {
    return PortError{kind, code, std::move(message)};
}

// Builds a connection around a ScriptedPort directly, so the facility's opened() records nothing,
// while open_ports() still counts the port.
drelko_core::SerialConnection scripted_connection(std::shared_ptr<PortScript> script) {
    return drelko_core::SerialConnection{
        {}, std::nullopt, std::make_unique<ScriptedPort>(std::move(script))};
}

} // namespace sim
