#include "serial_line.h"

#include <windows.h>

#include "system_error.h"

namespace drelko_core::platform {

std::expected<void, PortError> apply_line_settings(NativePortHandle port,
                                                   const SerialSettings& settings) {
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port, &line)) return std::unexpected(os_port_error(last_system_error()));
    line.ByteSize = static_cast<BYTE>(settings.data_bits);
    line.fParity = settings.parity ? TRUE : FALSE;
    line.Parity = settings.parity ? EVENPARITY : NOPARITY;
    line.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    line.fOutxCtsFlow = settings.flow_control ? TRUE : FALSE;
    line.fRtsControl = settings.flow_control ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    line.fOutxDsrFlow = FALSE;
    line.fDsrSensitivity = FALSE;
    // With it on, one framing, parity or overrun error would fail every later read and write
    // until the error is cleared, which nothing here does.
    line.fAbortOnError = FALSE;
    line.fDtrControl = settings.raise_dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    // BaudRate stays as the port has it.
    if (!SetCommState(port, &line)) return std::unexpected(os_port_error(last_system_error()));
    return {};
}

} // namespace drelko_core::platform
