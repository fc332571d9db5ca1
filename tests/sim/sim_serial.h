#pragma once

#include <chrono>
#include <condition_variable>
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
#include "sim/device_fault.h"

namespace sim {

// The in-process serial link between the host and a simulated device. Every write goes to the
// device at once; the device's replies become readable when their delay has passed. A read
// that finds nothing waits for the link's port time-out and then fails with TimedOut, as a
// real port does. Thread-safe: a test may act on the device from another thread through
// `with_device`.
class SimLink {
  public:
    explicit SimLink(SimDevice& device,
                     std::chrono::nanoseconds port_timeout = std::chrono::milliseconds(2));

    std::expected<std::size_t, drelko_core::PortError> read(std::span<std::uint8_t> buffer);
    std::expected<std::size_t, drelko_core::PortError> write(std::span<const std::uint8_t> bytes);
    std::expected<void, drelko_core::PortError> purge();

    // Every write in order, each as the bytes of one port write call.
    std::vector<std::vector<std::uint8_t>> writes() const;
    // Stops (or starts again) keeping the writes; long runs need not keep them.
    void record_writes(bool on);
    // Bytes and I/O errors the device sent that nobody has read yet.
    std::size_t unread() const;
    int purges() const;

    // Write number `index` (counted from 0 over the link's life) fails with `error`.
    void fail_write(std::size_t index, drelko_core::PortError error);
    // Runs `action` on the device under the link's lock, then delivers what it sent.
    void with_device(const std::function<void(SimDevice&)>& action);

  private:
    struct Pending {
        std::chrono::steady_clock::time_point available_at;
        std::vector<std::uint8_t> bytes;
        bool io_error = false;
    };
    void collect_output(); // under the lock

    SimDevice& device_;
    const std::chrono::nanoseconds port_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Pending> pending_;
    std::vector<std::vector<std::uint8_t>> writes_;
    bool record_writes_ = true;
    std::size_t write_count_ = 0;
    std::optional<std::pair<std::size_t, drelko_core::PortError>> failing_write_;
    int purges_ = 0;
};

// A serial port on a SimLink.
class SimSerialPort : public drelko_core::platform::SerialPort {
  public:
    explicit SimSerialPort(std::shared_ptr<SimLink> link) : link_(std::move(link)) {}
    std::expected<std::size_t, drelko_core::PortError>
    read(std::span<std::uint8_t> buffer) override {
        return link_->read(buffer);
    }
    std::expected<std::size_t, drelko_core::PortError>
    write(std::span<const std::uint8_t> bytes) override {
        return link_->write(bytes);
    }
    std::expected<void, drelko_core::PortError> purge() override { return link_->purge(); }

  private:
    std::shared_ptr<SimLink> link_;
};

// A serial connection on a SimLink, as `connect_serial` would hand it over.
drelko_core::SerialConnection sim_connection(std::shared_ptr<SimLink> link);

// A simulated device with its link and an open connection on it. Not copied or moved: the
// link refers to the device.
template <class Device> struct SimBoard {
    SimBoard() = default;
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    Device device;
    std::shared_ptr<SimLink> link = std::make_shared<SimLink>(device);
    drelko_core::SerialConnection serial = sim_connection(link);
};

// A serial-port facility listing one USB port with the synth's ids, which opens on `link`.
class SimSerialFacility : public drelko_core::platform::SerialPortFacility {
  public:
    explicit SimSerialFacility(std::shared_ptr<SimLink> link,
                               std::string port_name = "sim-tamberly6")
        : link_(std::move(link)), port_name_(std::move(port_name)) {}

    std::expected<std::vector<drelko_core::platform::SerialPortInfo>, drelko_core::PortError>
    list_ports() override;
    std::expected<std::unique_ptr<drelko_core::platform::SerialPort>, drelko_core::PortError>
    open(const std::string& name, const drelko_core::platform::SerialSettings& settings) override;

  private:
    std::shared_ptr<SimLink> link_;
    std::string port_name_;
};

} // namespace sim
