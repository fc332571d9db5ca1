/*
 * Connects the host's port calls to a simulated device held in memory. Writes go straight to the
 * device, and collect_output turns what the device sends into timed pending chunks. read waits on
 * a condition variable until the first chunk comes due or the port time-out passes, while purge
 * drops every chunk not yet read. SimSerialPort forwards each call to a shared SimLink, and
 * SimSerialFacility lists one fixed port and opens every port on that same link.
 */
#include "sim/sim_serial.h"

#include <algorithm>
#include <cerrno>

#include "sim/scripted_port.h"

namespace sim {

using drelko_core::PortError;
using Clock = std::chrono::steady_clock;

SimLink::SimLink(SimDevice& device, std::chrono::nanoseconds port_timeout)
    : device_(device), port_timeout_(port_timeout) {}

void SimLink::collect_output() {
    // Delays add up along one batch: replies with delays of 1 ms and 2 ms become readable at now+1
    // ms and now+3 ms.
    auto at = Clock::now();
    for (Reply& reply : device_.take_output()) {
        at += reply.delay;
        pending_.push_back(Pending{at, std::move(reply.bytes), reply.io_error});
    }
    // Wakes any read sleeping in wait_until so it rechecks the front chunk's due time.
    arrived_.notify_all();
}

std::expected<std::size_t, PortError> SimLink::read(std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    collect_output();
    const auto deadline = Clock::now() + port_timeout_;
    for (;;) {
        const auto now = Clock::now();
        if (!pending_.empty() && pending_.front().available_at <= now) {
            // An I/O error is reported on its own, because the copy loop below stops in front of
            // it. Bytes due before it come out in one read, and the error comes out on the next.
            if (pending_.front().io_error) {
                pending_.pop_front();
                return std::unexpected(
                    PortError{PortError::Kind::Disconnected, EIO, "Input/output error"});
            }
            std::size_t n = 0;
            while (n < buffer.size() && !pending_.empty() && !pending_.front().io_error &&
                   pending_.front().available_at <= now) {
                Pending& front = pending_.front();
                const std::size_t k = std::min(buffer.size() - n, front.bytes.size());
                std::copy_n(front.bytes.begin(), k, buffer.begin() + n);
                // A chunk longer than the space left in the buffer is cut, and its rest stays at
                // the front for the next read.
                front.bytes.erase(front.bytes.begin(), front.bytes.begin() + k);
                n += k;
                if (front.bytes.empty()) pending_.pop_front();
            }
            if (n > 0 || buffer.empty()) return n;
            continue; // only empty chunks were due
        }
        if (now >= deadline)
            return std::unexpected(
                PortError{PortError::Kind::TimedOut, 0, "Timed out waiting for data"});
        auto wake = deadline;
        if (!pending_.empty()) wake = std::min(wake, pending_.front().available_at);
        // Sleeps until the deadline or the front chunk's due time, whichever is earlier. The lock
        // is released meanwhile, so write and with_device can add output and wake this read.
        arrived_.wait_until(lock, wake);
    }
}

std::expected<std::size_t, PortError> SimLink::write(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // Every call is counted, the failing one too, so fail_write indices match call numbers. A
    // failed write reaches neither the device nor the record.
    const std::size_t index = write_count_++;
    if (failing_write_ && failing_write_->first == index)
        return std::unexpected(failing_write_->second);
    if (record_writes_) writes_.emplace_back(bytes.begin(), bytes.end());
    device_.receive(bytes);
    collect_output();
    return bytes.size();
}

std::expected<void, PortError> SimLink::purge() {
    std::lock_guard lock(mutex_);
    ++purges_;
    // Chunks not yet due are dropped too, so replies to earlier writes never show up after a
    // purge.
    pending_.clear();
    device_.purged();
    return {};
}

std::vector<std::vector<std::uint8_t>> SimLink::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void SimLink::record_writes(bool on) {
    std::lock_guard lock(mutex_);
    record_writes_ = on;
}

std::size_t SimLink::unread() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Pending& p : pending_)
        n += p.io_error ? 1 : p.bytes.size();
    return n;
}

int SimLink::purges() const {
    std::lock_guard lock(mutex_);
    return purges_;
}

void SimLink::fail_write(std::size_t index, PortError error) {
    std::lock_guard lock(mutex_);
    // Only one write can be set to fail; a later call replaces the earlier setting.
    failing_write_.emplace(index, std::move(error));
}

void SimLink::with_device(const std::function<void(SimDevice&)>& action) {
    std::lock_guard lock(mutex_);
    action(device_);
    // Without this, output caused by the action would wait for the next read or write to be
    // collected.
    collect_output();
}

drelko_core::SerialConnection sim_connection(std::shared_ptr<SimLink> link) {
    drelko_core::SerialConnection connection;
    connection.port = std::make_unique<SimSerialPort>(std::move(link));
    return connection;
}

std::expected<std::vector<drelko_core::platform::SerialPortInfo>, PortError>
SimSerialFacility::list_ports() {
    return std::vector{
        usb_port(port_name_, drelko_core::SYNTH_USB_VID, drelko_core::SYNTH_USB_PID, "SIM0001")};
}

std::expected<std::unique_ptr<drelko_core::platform::SerialPort>, PortError>
SimSerialFacility::open(const std::string& name, const drelko_core::platform::SerialSettings&) {
    // Only the listed name opens, and the settings are not looked at.
    if (name != port_name_)
        return std::unexpected(PortError{PortError::Kind::NotFound, ENOENT, "No such port"});
    // Every opened port shares link_, so all of them see the same device and the same unread
    // bytes.
    return std::make_unique<SimSerialPort>(link_);
}

} // namespace sim
