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
// How long clear_input drains a device that never stops sending before it carries on.
inline constexpr std::chrono::seconds CLEAR_INPUT_DRAIN_LIMIT{10};

// The open serial link to the synth's USB board. Releasing it closes the port.
struct SerialConnection {
    std::deque<std::uint8_t> read_buffer;
    std::optional<std::string> usb_serial_number;
    std::unique_ptr<platform::SerialPort> port;
};

Result<SerialConnection>
connect_serial(platform::SerialPortFacility& ports = platform::system_serial_facility());
// Empties the read buffer, purges the port and throws away what arrives until the port has been
// quiet for one port time-out (or `drain_limit` has passed).
Result<void> clear_input(SerialConnection& connection,
                         std::chrono::nanoseconds drain_limit = CLEAR_INPUT_DRAIN_LIMIT);
Result<void> read_exact_deadline(SerialConnection& connection, std::span<std::uint8_t> buffer,
                                 std::chrono::nanoseconds timeout);
Result<void> write_all_deadline(SerialConnection& connection, std::span<const std::uint8_t> bytes,
                                std::chrono::nanoseconds timeout);

} // namespace drelko_core
