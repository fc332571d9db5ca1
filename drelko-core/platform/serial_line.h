#pragma once

// The line settings of an open serial port, put in place by the facility itself: the serial
// library does not always do what it is asked (libserialport 0.1.1 looks for CRTSCTS in the
// wrong termios field on Linux, so "no flow control" leaves RTS/CTS on; on Windows it leaves
// the RTS line control as it finds it).

#include <expected>

#include "drelko_core/platform/serial_port.h"
#include "drelko_core/update_error.h"

namespace drelko_core::platform {

// The port's own handle as the system knows it.
#ifdef _WIN32
using NativePortHandle = void*; // HANDLE
#else
using NativePortHandle = int; // file descriptor
#endif

// Sets data bits, parity (even when on), stop bits and RTS/CTS flow control as `settings` ask,
// whatever state another program left the port in; DTR/DSR and XON/XOFF flow control are always
// off. The line rate is left as it is (on Linux a rate of 0 would hang up the line). On Windows
// DTR is raised or lowered with the rest; on Linux the library does that.
std::expected<void, PortError> apply_line_settings(NativePortHandle port,
                                                   const SerialSettings& settings);

} // namespace drelko_core::platform
