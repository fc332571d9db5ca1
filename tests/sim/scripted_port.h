#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drelko_core/platform/serial_port.h"
#include "drelko_core/serial_connection.h"

namespace sim {

using drelko_core::PortError;

enum class PortOp { Read, Write, Purge };

// One call that reached a scripted port, with the time it started.
struct PortCall {
    PortOp op;
    std::size_t size = 0; // bytes asked for (read) or offered (write); 0 for purge
    std::chrono::steady_clock::time_point at;
};

// What the ports opened on a ScriptedSerialFacility do. Read replies are queued by the test and
// stand for bytes that arrive later: a purge never drops them. A read with nothing queued ends
// with the port's time-out, after `port_timeout`. Writes are captured. Safe to use from several
// threads; `on_write` runs outside the lock and may queue replies.
class PortScript {
  public:
    // The next read delivers up to the requested number of these bytes (the rest stays queued
    // for the following reads), after `delay`.
    void queue_read(std::vector<std::uint8_t> bytes, std::chrono::nanoseconds delay = {});
    // The next read fails with `error` after `delay`.
    void queue_read_error(PortError error, std::chrono::nanoseconds delay = {});
    // After `after` more calls of `op`, the next `count` calls fail with `error` before anything
    // else happens.
    void fail_next(PortOp op, int count, PortError error, int after = 0);

    // How long a read with nothing queued (or a write that takes nothing) waits before it ends
    // with the port's time-out.
    void set_port_timeout(std::chrono::nanoseconds timeout);
    // The most bytes one write call takes; 0 makes every write end with the port's time-out.
    void set_write_chunk(std::size_t bytes);
    // Called with the bytes of every write that took some.
    void set_on_write(std::function<void(std::span<const std::uint8_t>)> hook);

    std::vector<std::uint8_t> written() const;             // every byte written, in order
    std::vector<std::vector<std::uint8_t>> writes() const; // the bytes of each write call
    std::vector<PortCall> calls() const;
    std::size_t calls_of(PortOp op) const;
    std::size_t pending_reads() const; // queued replies not yet taken
    int open_ports() const;            // ports on this script not yet closed

    // Used by the scripted ports.
    std::expected<std::size_t, PortError> read(std::span<std::uint8_t> buffer);
    std::expected<std::size_t, PortError> write(std::span<const std::uint8_t> bytes);
    std::expected<void, PortError> purge();
    void opened();
    void closed();

  private:
    struct Reply {
        std::vector<std::uint8_t> bytes;
        std::optional<PortError> error;
        std::chrono::nanoseconds delay{};
    };
    struct Failure {
        PortOp op;
        int skip;
        int remaining;
        PortError error;
    };
    std::optional<PortError> take_failure(PortOp op, std::size_t size);

    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<Failure> failures_;
    std::chrono::nanoseconds port_timeout_{0};
    std::size_t write_chunk_ = SIZE_MAX;
    std::function<void(std::span<const std::uint8_t>)> on_write_;
    std::vector<std::vector<std::uint8_t>> writes_;
    std::vector<PortCall> calls_;
    int open_ports_ = 0;
};

// A serial-port facility with the ports the test declares. Every port it opens runs `script`.
class ScriptedSerialFacility : public drelko_core::platform::SerialPortFacility {
  public:
    std::vector<drelko_core::platform::SerialPortInfo> ports;
    std::optional<PortError> list_error;    // the listing fails with it
    std::vector<std::string> failing_ports; // opening these fails
    std::shared_ptr<PortScript> script = std::make_shared<PortScript>();

    std::expected<std::vector<drelko_core::platform::SerialPortInfo>, PortError>
    list_ports() override;
    std::expected<std::unique_ptr<drelko_core::platform::SerialPort>, PortError>
    open(const std::string& name, const drelko_core::platform::SerialSettings& settings) override;

    // Names that open() was called with, in order, and the settings of the last call.
    std::vector<std::string> opened() const;
    std::optional<drelko_core::platform::SerialSettings> last_settings() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::optional<drelko_core::platform::SerialSettings> last_settings_;
};

// A listing entry for a USB serial port.
drelko_core::platform::SerialPortInfo usb_port(std::string name, std::uint16_t vendor_id,
                                               std::uint16_t product_id,
                                               std::optional<std::string> serial = {});
// A port error of the given kind.
PortError port_error(PortError::Kind kind, int code = 0, std::string message = "scripted");
// An open connection on a port that runs `script`, as connect_serial would hand it out.
drelko_core::SerialConnection scripted_connection(std::shared_ptr<PortScript> script);

} // namespace sim
