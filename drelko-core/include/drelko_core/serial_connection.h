#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "drelko_core/platform/serial_port.h"
#include "drelko_core/update_error.h"

namespace drelko_core {

inline constexpr std::uint16_t SYNTH_USB_VID = 0x2E8A;
inline constexpr std::uint16_t SYNTH_USB_PID = 0x1088;
inline constexpr std::chrono::seconds SERIAL_PORT_TIMEOUT{1};

// The open serial link to the synth's USB board. Releasing it closes the port.
struct SerialConnection {
    std::deque<std::uint8_t> read_buffer;
    std::optional<std::string> usb_serial_number;
    std::unique_ptr<platform::SerialPort> port;
};

Result<SerialConnection>
connect_serial(platform::SerialPortFacility& ports = platform::system_serial_facility());
Result<void> clear_input(SerialConnection& connection);
Result<void> read_exact_deadline(SerialConnection& connection, std::span<std::uint8_t> buffer,
                                 std::chrono::nanoseconds timeout);
Result<void> write_all_deadline(SerialConnection& connection, std::span<const std::uint8_t> bytes,
                                std::chrono::nanoseconds timeout);

} // namespace drelko_core
