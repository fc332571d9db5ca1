#pragma once

namespace tessaloop {

// Sends the libraries' own messages into the log: Qt's messages (module path "qt", or the
// message's logging category when it has one; a fatal message goes to the crash hook) and the
// serial-port library's diagnostics (module path "libserialport", at trace).
void route_library_messages();

} // namespace tessaloop
