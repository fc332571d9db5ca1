/*
 * Sets a port's character size, parity, stop bits and RTS/CTS directly in termios, clearing each
 * of those bits first so that whatever another program left is overwritten.
 */
#include "serial_line.h"

#include <termios.h>

#include "system_error.h"

namespace drelko_core::platform {

std::expected<void, PortError> apply_line_settings(NativePortHandle port,
                                                   const SerialSettings& settings) {
    tcflag_t size = CS8;
    switch (settings.data_bits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    // Data bits other than 5 to 8 fail before the port is read or changed.
    default:
        return std::unexpected(PortError{IoErrorKind::InvalidInput, 0, "unsupported data bits"});
    }

    termios line{};
    if (::tcgetattr(port, &line) != 0) return std::unexpected(os_port_error(last_system_error()));
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= size;
    // PARENB without PARODD is even parity.
    if (settings.parity) line.c_cflag |= PARENB;
    if (settings.stop_bits == 2) line.c_cflag |= CSTOPB;
    if (settings.flow_control) line.c_cflag |= CRTSCTS;
    // Software flow control and bit stripping are off, so every data bit reaches the reader; INPCK
    // checks parity on input only when parity is on.
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    if (settings.parity) line.c_iflag |= INPCK;
    // The speed fields are left as they are.
    if (::tcsetattr(port, TCSANOW, &line) != 0)
        return std::unexpected(os_port_error(last_system_error()));
    return {};
}

} // namespace drelko_core::platform
