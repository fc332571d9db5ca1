// The serial-port facility on libserialport, on every operating system.
//
// Four things are handled here:
// - Baud rate 0 is a hang-up on POSIX (the line drops DTR). There the port's rate is left as it
//   is (a USB CDC port ignores it) and DTR is raised; Windows is asked for 0 as given.
// - libserialport's blocking read on POSIX takes end-of-file for "no data yet", so a device that
//   went away would look like a silent port until the caller's deadline. On POSIX reads poll the
//   port's descriptor themselves and report a hang-up (POLLHUP/POLLERR, end-of-file, EIO, ENODEV)
//   as an I/O error of kind Disconnected.
// - Writes go straight to the port's own handle, taken once when the port is opened. On POSIX
//   each libserialport call writes several diagnostic records, for every protocol field; on
//   Windows the library's blocking write answers 0 when its time-out ends a write that had
//   already sent some bytes, and the caller would send them again (see serial_io.h).
// - The library does not always set the line as asked (see serial_line.h), so after its own
//   configuration the facility sets the line itself.
#include "drelko_core/platform/serial_port.h"

#include <string>

#include <libserialport.h>

#include "serial_io.h"
#include "serial_line.h"
#include "system_error.h"

namespace drelko_core::platform {

namespace {

// The error of a failed libserialport call.
PortError port_error(sp_return result, const char* what) {
    switch (result) {
    case SP_ERR_FAIL: {
        const int code = sp_last_error_code();
        PortError error = os_port_error(code);
        if (code == 0) error.message = std::string(what) + " failed";
        return error;
    }
    case SP_ERR_ARG:
        return PortError{PortError::Kind::InvalidInput, 0,
                         std::string(what) + ": invalid argument"};
    case SP_ERR_MEM:
        return PortError{PortError::Kind::Other, 0, std::string(what) + ": out of memory"};
    case SP_ERR_SUPP:
        return PortError{PortError::Kind::Other, 0, std::string(what) + ": not supported"};
    case SP_OK:
        break;
    }
    return PortError{PortError::Kind::Other, 0, std::string(what) + " failed"};
}

[[maybe_unused]] unsigned int milliseconds(std::chrono::milliseconds timeout) {
    // libserialport takes 0 for "wait for ever"; a port time-out is never that.
    return static_cast<unsigned int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));
}

class LibSerialPort : public SerialPort {
  public:
    // `handle` is the port's descriptor or handle, taken once when it was opened.
    LibSerialPort(sp_port* port, NativePortHandle handle, std::chrono::milliseconds timeout)
        : port_(port), handle_(handle), timeout_(timeout) {}
    ~LibSerialPort() override {
        sp_close(port_);
        sp_free_port(port_);
    }
    LibSerialPort(const LibSerialPort&) = delete;
    LibSerialPort& operator=(const LibSerialPort&) = delete;

    std::expected<std::size_t, PortError> read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return 0;
#ifdef _WIN32
        const sp_return result =
            sp_blocking_read_next(port_, buffer.data(), buffer.size(), milliseconds(timeout_));
        if (result < 0) return std::unexpected(port_error(result, "read"));
        if (result == 0) return std::unexpected(timed_out());
        return static_cast<std::size_t>(result);
#else
        return read_available(handle_, buffer, timeout_);
#endif
    }

    std::expected<std::size_t, PortError> write(std::span<const std::uint8_t> bytes) override {
        return write_within(handle_, bytes, timeout_);
    }

    std::expected<void, PortError> purge() override {
        const sp_return result = sp_flush(port_, SP_BUF_BOTH);
        if (result != SP_OK) return std::unexpected(port_error(result, "purge"));
        return {};
    }

  private:
    sp_port* port_;
    NativePortHandle handle_; // written through; read through on POSIX only
    std::chrono::milliseconds timeout_;
};

// Frees a libserialport object when leaving scope.
template <class T, auto Free> struct Owned {
    T* value = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (value != nullptr) Free(value);
    }
};

class LibSerialPortFacility : public SerialPortFacility {
  public:
    std::expected<std::vector<SerialPortInfo>, PortError> list_ports() override {
        Owned<sp_port*, sp_free_port_list> list;
        const sp_return result = sp_list_ports(&list.value);
        if (result != SP_OK) return std::unexpected(port_error(result, "listing the serial ports"));

        std::vector<SerialPortInfo> ports;
        for (sp_port** entry = list.value; *entry != nullptr; ++entry) {
            SerialPortInfo info;
            const char* name = sp_get_port_name(*entry);
            info.name = name != nullptr ? name : "";
            int vid = 0;
            int pid = 0;
            if (sp_get_port_transport(*entry) == SP_TRANSPORT_USB &&
                sp_get_port_usb_vid_pid(*entry, &vid, &pid) == SP_OK) {
                info.is_usb = true;
                info.vendor_id = static_cast<std::uint16_t>(vid);
                info.product_id = static_cast<std::uint16_t>(pid);
                if (const char* serial = sp_get_port_usb_serial(*entry))
                    info.serial_number = serial;
            }
            ports.push_back(std::move(info));
        }
        return ports;
    }

    std::expected<std::unique_ptr<SerialPort>, PortError>
    open(const std::string& name, const SerialSettings& settings) override {
        sp_port* raw = nullptr;
        sp_return result = sp_get_port_by_name(name.c_str(), &raw);
        if (result != SP_OK) {
            PortError error = port_error(result, "opening the port");
            if (result == SP_ERR_ARG)
                error = {PortError::Kind::NotFound, 0, "no such port: " + name};
            return std::unexpected(std::move(error));
        }
        result = sp_open(raw, SP_MODE_READ_WRITE);
        if (result != SP_OK) {
            // The library's error first: freeing the port makes calls of its own.
            PortError error = port_error(result, "opening the port");
            sp_free_port(raw);
            return std::unexpected(std::move(error));
        }
        NativePortHandle handle{};
        result = sp_get_port_handle(raw, &handle);
        if (result != SP_OK) {
            PortError error = port_error(result, "opening the port");
            sp_close(raw);
            sp_free_port(raw);
            return std::unexpected(std::move(error));
        }
        auto port = std::make_unique<LibSerialPort>(raw, handle, settings.timeout);
#ifndef _WIN32
        if (auto flags = set_port_descriptor_flags(handle); !flags)
            return std::unexpected(std::move(flags.error()));
#endif

        Owned<sp_port_config, sp_free_config> config;
        result = sp_new_config(&config.value);
        if (result == SP_OK) result = configure(config.value, settings);
        if (result == SP_OK) result = sp_set_config(raw, config.value);
        if (result != SP_OK) return std::unexpected(port_error(result, "configuring the port"));
        if (auto applied = apply_line_settings(handle, settings); !applied)
            return std::unexpected(std::move(applied.error()));
        return port;
    }

  private:
    // A new configuration leaves every setting as the port has it until one is set.
    static sp_return configure(sp_port_config* config, const SerialSettings& settings) {
        sp_return result = SP_OK;
        const auto set = [&](sp_return r) {
            if (result == SP_OK) result = r;
        };
#ifdef _WIN32
        set(sp_set_config_baudrate(config, static_cast<int>(settings.baud_rate)));
#else
        if (settings.baud_rate != 0) // 0 would hang up the line
            set(sp_set_config_baudrate(config, static_cast<int>(settings.baud_rate)));
#endif
        set(sp_set_config_bits(config, settings.data_bits));
        set(sp_set_config_parity(config, settings.parity ? SP_PARITY_EVEN : SP_PARITY_NONE));
        set(sp_set_config_stopbits(config, settings.stop_bits));
        set(sp_set_config_flowcontrol(config, settings.flow_control ? SP_FLOWCONTROL_RTSCTS
                                                                    : SP_FLOWCONTROL_NONE));
        set(sp_set_config_dtr(config, settings.raise_dtr ? SP_DTR_ON : SP_DTR_OFF));
        return result;
    }
};

} // namespace

SerialPortFacility& system_serial_facility() {
    static LibSerialPortFacility facility;
    return facility;
}

} // namespace drelko_core::platform
