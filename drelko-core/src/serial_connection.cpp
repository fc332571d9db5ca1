#include "drelko_core/serial_connection.h"

#include <utility>

#include "drelko_core/log.h"

namespace drelko_core {
namespace {

using Clock = std::chrono::steady_clock;

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = drelko_core::log::get("drelko_core::serial_connection");
    return log;
}

platform::SerialSettings synth_port_settings() {
    platform::SerialSettings settings;
    settings.baud_rate = 0; // the synth's USB CDC port ignores the line rate
    settings.data_bits = 8;
    settings.parity = false;
    settings.stop_bits = 1;
    settings.flow_control = false;
    settings.raise_dtr = true;
    settings.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(SERIAL_PORT_TIMEOUT);
    return settings;
}

// Moves `count` bytes through the port, one port call at a time, until all are transferred or the
// deadline (measured from the start of this call) has passed before a call. A call that ends
// with the port's own time-out is simply repeated; every port call returns within the port
// time-out, so this returns at most about one port time-out after the deadline.
template <class Transfer>
Result<void> transfer_deadline(std::size_t count, std::chrono::nanoseconds timeout,
                               Transfer&& transfer) {
    const auto start = Clock::now();
    std::size_t done = 0;
    while (true) {
        if (Clock::now() - start >= timeout) return std::unexpected(UpdateError::timeout());
        if (count == 0) return {};
        auto moved = transfer(done);
        if (!moved) {
            if (moved.error().kind == PortError::Kind::TimedOut) continue;
            return std::unexpected(UpdateError::io_error(std::move(moved.error())));
        }
        done += *moved;
        if (done >= count) return {}; // even when the deadline passed during this call
    }
}

} // namespace

Result<SerialConnection> connect_serial(platform::SerialPortFacility& ports) {
    auto listed = ports.list_ports();
    if (!listed) return std::unexpected(UpdateError::connection_error());

    const platform::SerialPortInfo* found = nullptr;
    for (const auto& info : *listed) {
        if (info.is_usb && info.vendor_id == SYNTH_USB_VID && info.product_id == SYNTH_USB_PID) {
            found = &info;
            break;
        }
    }
    if (found == nullptr) {
        logger()->error("Tamberly 6 not found!");
        return std::unexpected(UpdateError::connection_error());
    }
    logger()->info("Found Tamberly 6 at port {}", found->name);

    auto port = ports.open(found->name, synth_port_settings());
    if (!port) {
        logger()->error("Couldn't connect to serial port: {}", port.error().debug_text());
        return std::unexpected(UpdateError::connection_error());
    }

    logger()->debug("Clearing serial port");
    if (!(*port)->purge()) return std::unexpected(UpdateError::connection_error());

    SerialConnection connection{{}, found->serial_number, std::move(*port)};
    if (!clear_input(connection)) return std::unexpected(UpdateError::connection_error());
    return connection;
}

Result<void> clear_input(SerialConnection& connection, std::chrono::nanoseconds drain_limit) {
    connection.read_buffer.clear();
    if (!connection.port->purge()) return std::unexpected(UpdateError::connection_error());

    // Throw away whatever still arrives until the port stays quiet for one port time-out. A
    // device that never stops sending is given up on after `drain_limit`; the acknowledge
    // waits that follow skip stray bytes anyway.
    const auto start = Clock::now();
    std::uint8_t byte = 0;
    while (Clock::now() - start < drain_limit) {
        auto read = connection.port->read(std::span(&byte, 1));
        if (!read && read.error().kind != PortError::Kind::Interrupted) break;
    }
    return {};
}

Result<void> read_exact_deadline(SerialConnection& connection, std::span<std::uint8_t> buffer,
                                 std::chrono::nanoseconds timeout) {
    return transfer_deadline(buffer.size(), timeout, [&](std::size_t done) {
        return connection.port->read(buffer.subspan(done));
    });
}

Result<void> write_all_deadline(SerialConnection& connection, std::span<const std::uint8_t> bytes,
                                std::chrono::nanoseconds timeout) {
    return transfer_deadline(bytes.size(), timeout, [&](std::size_t done) {
        return connection.port->write(bytes.subspan(done));
    });
}

} // namespace drelko_core
