#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drelko_core/update_error.h"

namespace drelko_core::platform {

struct SerialPortInfo {
    std::string name;
    bool is_usb = false;
    std::uint16_t vendor_id = 0;  // USB ports only
    std::uint16_t product_id = 0; // USB ports only
    std::optional<std::string> serial_number;
};

struct SerialSettings {
    std::uint32_t baud_rate = 0; // 0: leave the line rate alone (USB CDC ignores it)
    int data_bits = 8;
    bool parity = false;
    int stop_bits = 1;
    bool flow_control = false;
    bool raise_dtr = true;
    std::chrono::milliseconds timeout{1000}; // bound of every single read and write
};

// One open port. Every call returns within the port's time-out.
class SerialPort {
public:
    virtual ~SerialPort() = default; // closes the port

    // Up to buffer.size() bytes; at least one as soon as any is available. Fails with
    // PortError::Kind::TimedOut when nothing arrives within the port time-out.
    virtual std::expected<std::size_t, PortError> read(std::span<std::uint8_t> buffer) = 0;
    // The number of bytes written within the port time-out, possibly fewer, possibly 0.
    virtual std::expected<std::size_t, PortError> write(std::span<const std::uint8_t> bytes) = 0;
    // Throws away what sits in the input and output buffers.
    virtual std::expected<void, PortError> purge() = 0;
};

class SerialPortFacility {
public:
    virtual ~SerialPortFacility() = default;
    virtual std::expected<std::vector<SerialPortInfo>, PortError> list_ports() = 0;
    virtual std::expected<std::unique_ptr<SerialPort>, PortError>
    open(const std::string& name, const SerialSettings& settings) = 0;
};

// libserialport on every operating system.
SerialPortFacility& system_serial_facility();

} // namespace drelko_core::platform
